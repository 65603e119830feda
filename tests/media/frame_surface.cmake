# Frame surface: NV12 conversion kernels and the surface itself.
set(NPM_YUV_CONVERT_SOURCES
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert.cc
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_sse2.cc
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_avx2.cc
)
npm_add_test(yuv_convert_test
  SOURCES yuv_convert_test.cc ${NPM_YUV_CONVERT_SOURCES}
  TIMEOUT 300)
npm_add_test(frame_surface_test
  SOURCES frame_surface_test.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/frame_surface.cc
    ${NPM_YUV_CONVERT_SOURCES}
  LIBS platform_base platform_win32 platform_npapi
  LABELS threaded)
