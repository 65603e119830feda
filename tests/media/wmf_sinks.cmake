# VideoMediaSink and VideoStreamSink over the mfplat stand-in, with a clock
# the test sets and the platform's running clock.
npm_add_test(wmf_sinks_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wmf/video_sink_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wmf/mf_test_support.cc
  LIBS npmedia_core
  LABELS media threaded)
add_dependencies(wmf_sinks_test mfplat)
