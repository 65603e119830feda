# The network source, driven by a scripted browser.
npm_add_test(media_network_source_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network_source_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/scripted_browser.cc
  LIBS npmedia_core
  LABELS media threaded)

# 40 MiB through loss and reordering, two seeking readers.
npm_add_test(media_network_source_soak_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network_source_soak_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/scripted_browser.cc
  LIBS npmedia_core
  LABELS media threaded soak
  TIMEOUT 300)
