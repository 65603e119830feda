# npmedia-play.exe: the player on the real platform. The system's media
# frameworks play the sound, so there is no audio output of our own, and
# there is no window; PNGs are written with zlib (libz-mingw-w64-dev, linked
# statically).
find_library(NPM_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(npmedia_play_lib STATIC
  npmedia_play/file_checks.cc
  npmedia_play/frame_image.cc
  npmedia_play/play_options.cc
  npmedia_play/player.cc
  npmedia_play/png_file_zlib.cc
  npmedia_play/progress_printer.cc
  npmedia_play/video_window_none.cc
)
target_link_libraries(npmedia_play_lib PUBLIC npmedia_host ${NPM_MINGW_ZLIB})

add_executable(npmedia-play npmedia_play/main.cc)
target_link_libraries(npmedia-play PRIVATE npmedia_play_lib)
# Everything lies in bin/: the plug-in beside the player, no module
# directory (the system's modules are found by the system), and the sample
# as share/npmedia/sample.mp4 under the build tree.
target_compile_definitions(npmedia-play PRIVATE
  NPM_PLAY_PLUGIN_FROM_BIN="$<TARGET_FILE_NAME:npmedia_plugin>"
  NPM_PLAY_MODULE_DIR_FROM_BIN="."
  NPM_PLAY_SAMPLE_FROM_BIN="../share/npmedia/sample.mp4")
add_dependencies(npmedia-play npmedia_plugin)
# The built-in sample, made at build time as on Linux.
npm_media_fixtures(npmedia-play av.mp4)
add_custom_command(TARGET npmedia-play POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NPM_FIXTURE_DIR}/av.mp4
          ${CMAKE_BINARY_DIR}/share/npmedia/sample.mp4)
