# The byte cache's sequential writes and reads against raw pwrite/pread.
npm_add_bench(bench_byte_cache
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/byte_cache_bench.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/byte_cache.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/byte_cache_block.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/byte_range_set.cc
    ${CMAKE_SOURCE_DIR}/npapi/media/read_request.cc
  LIBS platform_base platform_win32)
