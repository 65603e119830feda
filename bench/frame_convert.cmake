# Frame surface conversion and shared-buffer copies against libyuv (which
# platform/codec requires, and finds, already).
npm_add_bench(bench_frame_convert
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/frame_convert_bench.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/frame_surface.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_sse2.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_avx2.cc
  LIBS ${LIBYUV_LIBRARY} platform_base platform_win32 platform_npapi)
target_include_directories(bench_frame_convert PRIVATE ${LIBYUV_INCLUDE_DIR})
