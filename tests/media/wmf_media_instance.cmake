# The Media Foundation media instance: its command state machine against a
# scripted session served by a fake mf module, and playback of real media
# through the mf and mfplat stand-ins.

# The fake mf module sits in a directory of its own beside a link to the real
# mfplat, so LoadLibraryW finds both there.
set(WMF_FAKE_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/wmf_fake_modules)
add_library(wmf_media_instance_fake_mf MODULE wmf_media_instance_fake_mf.cc)
target_link_libraries(wmf_media_instance_fake_mf PRIVATE platform_com)
set_target_properties(wmf_media_instance_fake_mf PROPERTIES PREFIX "" OUTPUT_NAME mf
                      LIBRARY_OUTPUT_DIRECTORY ${WMF_FAKE_MODULE_DIR}
                      CXX_VISIBILITY_PRESET hidden)
add_dependencies(wmf_media_instance_fake_mf mfplat)
add_custom_command(TARGET wmf_media_instance_fake_mf POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${NPM_MODULE_DIR}/mfplat.so
          ${WMF_FAKE_MODULE_DIR}/mfplat.so
  VERBATIM)

npm_add_test(wmf_media_instance_test
  SOURCES wmf_media_instance_test.cc wmf_media_instance_scripted_mf.cc
  LIBS npmedia_core
  LABELS media threaded)
add_dependencies(wmf_media_instance_test wmf_media_instance_fake_mf)
target_compile_definitions(wmf_media_instance_test PRIVATE
  WMF_FAKE_MODULE_DIR="${WMF_FAKE_MODULE_DIR}")

# Playback through the real stand-ins needs the mf module.
if(TARGET mf)
  npm_add_test(wmf_media_instance_playback_test
    SOURCES wmf_media_instance_playback_test.cc scripted_browser.cc
    LIBS npmedia_core
    LABELS media threaded
    TIMEOUT 300)
  add_dependencies(wmf_media_instance_playback_test mf mfplat)
  npm_media_fixtures(wmf_media_instance_playback_test av.mp4 video.mp4)

  # A clip whose bit rate jumps, and the table of its packets' times and
  # positions that buffered ranges are checked against.
  set(_step ${NPM_FIXTURE_DIR}/bitrate_step.mp4)
  add_custom_command(
    OUTPUT ${_step} ${_step}.packets
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NPM_FIXTURE_DIR}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/make_bitrate_step.sh ${_step}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_bitrate_step.sh
    COMMENT "Generating media fixture bitrate_step.mp4"
    VERBATIM)
  add_custom_target(npm_fixture_bitrate_step DEPENDS ${_step} ${_step}.packets)
  add_dependencies(wmf_media_instance_playback_test npm_fixture_bitrate_step)
endif()
