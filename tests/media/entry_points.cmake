# The plug-in's exported surface: loaded with dlopen as a host loads it, the
# process-wide table copies checked in process, and the dynamic symbol table.

npm_add_test(entry_points_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_points_test.cc
  LIBS platform_npapi ${CMAKE_DL_LIBS}
  LABELS media)
target_compile_definitions(entry_points_test PRIVATE
  NPMEDIA_PLUGIN_PATH="$<TARGET_FILE:npmedia_plugin>")
add_dependencies(entry_points_test npmedia_plugin)

npm_add_test(entry_points_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_points_core_test.cc
  LIBS npmedia_core
  LABELS media)

add_test(NAME plugin_exports_test
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_plugin_exports.sh
          ${CMAKE_NM} $<TARGET_FILE:npmedia_plugin>)
set_tests_properties(plugin_exports_test PROPERTIES LABELS media TIMEOUT 60)
