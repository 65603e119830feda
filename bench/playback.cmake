# End-to-end playback through the plug-in in the browser host: CPU time
# against an ffmpeg decode of the same clip, peak RSS as the file grows, and
# the time to the first frame. bench_playback spawns playback_bench_driver
# (the measured process) and the ffmpeg command.
find_program(NPM_FFMPEG_COMMAND ffmpeg)
if(NOT NPM_FFMPEG_COMMAND)
  message(WARNING "ffmpeg not found: bench_playback is not built")
  return()
endif()

add_executable(playback_bench_driver
  ${CMAKE_CURRENT_SOURCE_DIR}/playback_bench_driver.cc)
target_link_libraries(playback_bench_driver PRIVATE npmedia_host)

npm_add_bench(bench_playback
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_bench.cc
  LIBS platform_base)
npm_media_fixtures(bench_playback bench1080p.mp4 big40m.mp4)
target_compile_definitions(bench_playback PRIVATE
  NPM_PLAYBACK_DRIVER="$<TARGET_FILE:playback_bench_driver>"
  NPM_PLAYBACK_PLUGIN="$<TARGET_FILE:npmedia_plugin>"
  NPM_PLAYBACK_MODULE_DIR="${NPM_MODULE_DIR}"
  NPM_PLAYBACK_FFMPEG="${NPM_FFMPEG_COMMAND}"
  # Media made at bench time (the large file, the quick cut) is kept here.
  NPM_PLAYBACK_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/playback_media")

# What the driver loads at run time: the plug-in and the platform modules.
set(_playback_modules)
if(COMMAND npm_collect_module_targets)
  npm_collect_module_targets(${CMAKE_SOURCE_DIR} _playback_modules)
endif()
add_dependencies(bench_playback playback_bench_driver npmedia_plugin
  ${_playback_modules})
