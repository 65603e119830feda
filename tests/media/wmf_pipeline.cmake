# The Media Foundation back end end to end below the media instance, over the
# platform's media session (when the mf module is part of the build), checked
# frame for frame against the ffmpeg command's own decode.
if(TARGET mf)
  npm_add_test(wmf_pipeline_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/wmf/mf_pipeline_test.cc
      ${CMAKE_SOURCE_DIR}/tests/support/run_command.cc
      ${CMAKE_CURRENT_LIST_DIR}/wmf/mf_test_support.cc
      ${CMAKE_CURRENT_LIST_DIR}/scripted_browser.cc
      ${CMAKE_SOURCE_DIR}/tests/codec/md5.cc
    LIBS npmedia_core
    LABELS media threaded
    TIMEOUT 600)
  add_dependencies(wmf_pipeline_test mf mfplat)
  npm_media_fixtures(wmf_pipeline_test video.mp4 size_up_down.mp4 size_down.mp4
    size_up.webm h264_1080p.mp4 h264_720p.mp4 h264_854x480.mp4
    vp9_321x241.webm)
endif()
