# Frame surface: NV12 conversion kernels and the surface itself.
set(NPM_YUV_CONVERT_SOURCES
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert.cc
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_sse2.cc
  ${CMAKE_SOURCE_DIR}/npapi/media/yuv_convert_avx2.cc
)
npm_add_test(yuv_convert_test
  SOURCES yuv_convert_test.cc ${NPM_YUV_CONVERT_SOURCES}
  TIMEOUT 300)
