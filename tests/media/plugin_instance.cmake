# An instance through the plug-in's NPAPI callbacks and media functions, with
# a recording host in the test and the real Media Foundation stand-ins (or,
# where a test needs to see the session's commands, the scripted one).
if(TARGET mf)
  npm_add_test(media_plugin_instance_test
    SOURCES plugin_instance_test.cc wmf_media_instance_scripted_mf.cc
    LIBS npmedia_core
    LABELS media threaded
    TIMEOUT 300)
  add_dependencies(media_plugin_instance_test mf mfplat
                   wmf_media_instance_fake_mf)
  target_compile_definitions(media_plugin_instance_test PRIVATE
    WMF_FAKE_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}/wmf_fake_modules")
  npm_media_fixtures(media_plugin_instance_test av.mp4 tone.mp3)
  target_compile_definitions(media_plugin_instance_test PRIVATE
    NPM_EMPTY_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}/no_modules")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/no_modules)
  # A system without Media Foundation: the module directory has quartz only.
  # It lies beside the real one, so the module finds its libraries as there.
  set(_dshow_only ${NPM_LIB_DIR}/dshow_only_modules)
  add_custom_target(media_plugin_instance_dshow_only_modules
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dshow_only}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:quartz>
            ${_dshow_only}/quartz.so
    DEPENDS quartz
    VERBATIM)
  add_dependencies(media_plugin_instance_test quartz
                   media_plugin_instance_dshow_only_modules)
  target_compile_definitions(media_plugin_instance_test PRIVATE
    NPM_DSHOW_ONLY_MODULE_DIR="${_dshow_only}")
endif()
