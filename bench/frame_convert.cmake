# Frame surface conversion and shared-buffer copies against libyuv.
find_library(YUV_LIB yuv)
find_path(YUV_INCLUDE_DIR libyuv.h)
if(YUV_LIB AND YUV_INCLUDE_DIR)
  npm_add_bench(bench_frame_convert
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/frame_convert_bench.cc
      ${CMAKE_SOURCE_DIR}/npapi/media/frame_surface.cc
      ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert.cc
      ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_sse2.cc
      ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_avx2.cc
    LIBS ${YUV_LIB} platform_base platform_win32 platform_npapi)
  target_include_directories(bench_frame_convert PRIVATE ${YUV_INCLUDE_DIR})
else()
  message(WARNING "libyuv not found: bench_frame_convert is not built")
endif()
