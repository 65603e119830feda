# Media fixtures are generated at build time by tools/make-fixtures into one
# directory, shared by every test that needs them. tools/build points all
# trees at one directory, so the media are encoded once per checkout; the
# script only makes what is missing and renames each file into place whole.
set(NPM_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures
    CACHE PATH "Where the generated media fixtures live")
set(NPM_MAKE_FIXTURES ${CMAKE_SOURCE_DIR}/tools/make-fixtures)
# How the test programs name that directory: a Windows program under Wine
# sees the build machine's root as drive Z:.
if(WIN32)
  set(NPM_FIXTURE_DIR_FOR_TESTS "Z:${NPM_FIXTURE_DIR}")
else()
  set(NPM_FIXTURE_DIR_FOR_TESTS "${NPM_FIXTURE_DIR}")
endif()

# npm_media_fixtures(<target> <names...>): makes <target> depend on the named
# fixtures (e.g. av.mp4 tone.wav) and tells its sources where they are through
# NPM_FIXTURE_DIR. Each fixture gets one custom command, so several targets may
# ask for the same file. An existing file is kept (the script only makes what
# is missing); delete it to regenerate.
function(npm_media_fixtures target)
  npm_media_fixture_targets(${target} ${ARGN})
  target_compile_definitions(${target} PRIVATE
                             NPM_FIXTURE_DIR="${NPM_FIXTURE_DIR_FOR_TESTS}")
endfunction()

# npm_media_fixture_targets(<target> <names...>): only the dependencies, for a
# target that reaches the directory by another path (a Windows program sees
# it through its drive letter).
function(npm_media_fixture_targets target)
  foreach(name ${ARGN})
    set(_out ${NPM_FIXTURE_DIR}/${name})
    get_property(_known GLOBAL PROPERTY NPM_FIXTURE_TARGET_${name})
    if(NOT _known)
      string(MAKE_C_IDENTIFIER "npm_fixture_${name}" _fixture_target)
      add_custom_command(
        OUTPUT ${_out}
        COMMAND ${NPM_MAKE_FIXTURES} ${NPM_FIXTURE_DIR} ${name}
        COMMENT "Generating media fixture ${name}"
        VERBATIM)
      add_custom_target(${_fixture_target} DEPENDS ${_out})
      set_property(GLOBAL PROPERTY NPM_FIXTURE_TARGET_${name} ${_fixture_target})
      set(_known ${_fixture_target})
    endif()
    add_dependencies(${target} ${_known})
  endforeach()
endfunction()
