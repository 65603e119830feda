# End-to-end playback through the plug-in in the browser host: CPU time,
# wake-ups and context switches against mpv and a paced ffmpeg decode of the
# same clips, on both back ends; peak RSS as the file grows, and the time to
# the first frame. bench_playback spawns playback_bench_driver (the measured
# process), mpv and the ffmpeg command.
find_program(NPM_FFMPEG_COMMAND ffmpeg)
find_program(NPM_FFPROBE_COMMAND ffprobe)
# Optional: without it the mpv anchor is skipped.
find_program(NPM_MPV_COMMAND mpv)
set(_mpv "")
if(NPM_MPV_COMMAND)
  set(_mpv ${NPM_MPV_COMMAND})
endif()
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
npm_media_fixtures(bench_playback bench1080p.mp4 bench1080p_vp9.webm
                   big40m.mp4)
# A system without Media Foundation: a module directory with quartz only,
# beside the real one so the module finds its libraries as there.
set(_playback_dshow_only ${NPM_LIB_DIR}/dshow_only_modules)
add_custom_target(bench_playback_dshow_only_modules
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_playback_dshow_only}
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:quartz>
          ${_playback_dshow_only}/quartz.so
  DEPENDS quartz
  VERBATIM)
target_compile_definitions(bench_playback PRIVATE
  NPM_PLAYBACK_DRIVER="$<TARGET_FILE:playback_bench_driver>"
  NPM_PLAYBACK_PLUGIN="$<TARGET_FILE:npmedia_plugin>"
  NPM_PLAYBACK_MODULE_DIR="${NPM_MODULE_DIR}"
  NPM_PLAYBACK_DSHOW_MODULE_DIR="${_playback_dshow_only}"
  NPM_PLAYBACK_FFMPEG="${NPM_FFMPEG_COMMAND}"
  NPM_PLAYBACK_FFPROBE="${NPM_FFPROBE_COMMAND}"
  NPM_PLAYBACK_MPV="${_mpv}"
  # Media made at bench time (the large file, the quick cut) is kept here.
  NPM_PLAYBACK_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/playback_media")

# What the driver loads at run time: the plug-in and every platform module
# (tools/ collects them for the player), the two back ends' among them.
npm_collect_module_targets(${CMAKE_SOURCE_DIR} _playback_modules)
add_dependencies(bench_playback playback_bench_driver npmedia_plugin
  bench_playback_dshow_only_modules mf mfplat quartz ${_playback_modules})
