# The 32-bit Windows build. Every binary lies in bin/ beside the C++ run-time
# DLLs it needs, so Windows' (and Wine's) search of the application directory
# finds them; one shared C++ run time per process, as on Linux, so task
# runners and strings cross DLL boundaries with one allocator and one set of
# thread-local variables.
set(NPM_BIN_SUBDIR bin)
set(NPM_LIB_SUBDIR bin)
set(NPM_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(NPM_LIB_DIR ${NPM_BIN_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${NPM_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${NPM_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
file(MAKE_DIRECTORY ${NPM_BIN_DIR})
# DLLs are named as Windows names them: npm_base.dll, not libnpm_base.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# Windows 10 API level (SetThreadDescription and friends); Wine 8 has them.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                        WIN32_LEAN_AND_MEAN NOMINMAX)
# printf-style formats follow C99 (%zu, %lld) as on Linux.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

foreach(_dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "the compiler has no ${_dll}")
  endif()
  file(COPY ${_path} DESTINATION ${NPM_BIN_DIR})
endforeach()

include_directories(${CMAKE_SOURCE_DIR})

add_subdirectory(platform/base)
add_subdirectory(platform/win32)
add_subdirectory(platform/npapi)
add_subdirectory(platform/url)

# The plug-in's sources, compiled against the SDK headers; tests link the
# units they need from this archive. Not yet linked into npmedia_plugin.dll.
# The DirectShow back end is left out until the stand-in's HEVENT matches the
# SDK's (an integer there, a handle here); every other unit must keep
# compiling.
file(GLOB _npmedia_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/npapi/media/*.cc
  ${CMAKE_SOURCE_DIR}/npapi/media/wmf/*.cc)
add_library(npmedia_core_windows STATIC ${_npmedia_sources})
target_link_libraries(npmedia_core_windows PUBLIC platform_base platform_win32
                      platform_npapi)

if(NPM_BUILD_TESTS)
  enable_testing()
  # GoogleTest from the distribution's source package, built with this
  # toolchain (the Linux packages' libraries are of no use here).
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(NPM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources to build the Windows tests with")
  add_subdirectory(${NPM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  add_subdirectory(tests/windows)
endif()
