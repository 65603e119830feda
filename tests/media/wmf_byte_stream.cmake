# NetworkByteStream over a NetworkSource fed by the scripted browser, with
# the mfplat stand-in's work queue delivering completions.
npm_add_test(wmf_byte_stream_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wmf/network_byte_stream_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/wmf/mf_test_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/scripted_browser.cc
  LIBS npmedia_core
  LABELS media threaded)
add_dependencies(wmf_byte_stream_test mfplat)
