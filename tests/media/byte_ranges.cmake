# Byte ranges, range sets and read requests of the network source.
npm_add_test(media_byte_ranges_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/byte_range_set_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/read_request_test.cc
  LIBS npmedia_core
  LABELS media)
