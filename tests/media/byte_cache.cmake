# The disk-backed byte cache of the network source.
npm_add_test(media_byte_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/byte_cache_test.cc
  LIBS npmedia_core
  LABELS media)
