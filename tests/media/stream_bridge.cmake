# The bridge between the browser's streams and the network source.
npm_add_test(media_stream_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_bridge_test.cc
  LIBS npmedia_core
  LABELS media)
