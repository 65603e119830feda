# The DirectShow back end's filters: the filter and pin base, the network
# source filter over a NetworkSource, the video renderer on a clock, and a
# whole graph over the platform's quartz module, checked frame for frame
# against the ffmpeg command's own decode.
npm_add_test(dshow_filters_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dshow/filter_base_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/dshow/network_source_filter_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/dshow/video_renderer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/dshow/dshow_media_instance_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/dshow/dshow_test_support.cc
  LIBS npmedia_core
  LABELS media threaded)
add_dependencies(dshow_filters_test quartz)


npm_add_test(dshow_pipeline_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dshow/dshow_pipeline_test.cc
    ${CMAKE_SOURCE_DIR}/tests/support/run_command.cc
    ${CMAKE_CURRENT_LIST_DIR}/dshow/dshow_test_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/scripted_browser.cc
    ${CMAKE_SOURCE_DIR}/tests/codec/md5.cc
  LIBS npmedia_core
  LABELS media threaded
  TIMEOUT 600)
add_dependencies(dshow_pipeline_test quartz)
npm_media_fixtures(dshow_pipeline_test video.mp4)
