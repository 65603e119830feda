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

add_subdirectory(platform/base)
add_subdirectory(platform/win32)
add_subdirectory(platform/npapi)
add_subdirectory(platform/url)

# The plug-in's sources, compiled against the SDK headers, as one archive:
# the DLL wraps all of it, and tests link the units they need from it.
include(${CMAKE_SOURCE_DIR}/npapi/media/sources.cmake)
# The SDK's GUIDs come from its GUID libraries; the plug-in's own (declared
# with DEFINE_GUID, which on Windows only declares) are defined in one unit,
# as Windows code does, by including <initguid.h> before their header.
set(_npmedia_guids ${CMAKE_CURRENT_BINARY_DIR}/npmedia_guids.cc)
file(WRITE ${_npmedia_guids}.in
  "// Generated: defines the plug-in's own GUIDs.\n"
  "#include \"platform/com/com.h\"\n"
  "#include <initguid.h>\n"
  "#include \"npapi/media/wmf/read_result.h\"\n")
configure_file(${_npmedia_guids}.in ${_npmedia_guids} COPYONLY)
add_library(npmedia_core_windows STATIC ${NPMEDIA_CORE_SOURCES} ${_npmedia_guids})
target_link_libraries(npmedia_core_windows PUBLIC platform_base platform_win32
                      platform_npapi platform_url ole32 oleaut32 mfuuid
                      strmiids uuid)

# npmedia_plugin.dll: the whole archive, exporting only the four entry points
# under their undecorated names (the .def file). Media Foundation is bound at
# run time, so nothing links mf.dll or mfplat.dll.
set(_npmedia_stub ${CMAKE_CURRENT_BINARY_DIR}/npmedia_plugin_module.cc)
if(NOT EXISTS ${_npmedia_stub})
  file(WRITE ${_npmedia_stub} "// Generated: the plug-in is all in npmedia_core_windows.\n")
endif()
set(_npmedia_def ${CMAKE_SOURCE_DIR}/npapi/media/npmedia_plugin.def)
add_library(npmedia_plugin SHARED ${_npmedia_stub} ${_npmedia_def})
target_link_libraries(npmedia_plugin PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,npmedia_core_windows>")
# Only the .def file's names: no automatic export of every global.
target_link_options(npmedia_plugin PRIVATE -Wl,--exclude-all-symbols)
set_target_properties(npmedia_plugin PROPERTIES OUTPUT_NAME npmedia_plugin
                      LINK_DEPENDS ${_npmedia_def})

# The browser host and the player, from the same sources as on Linux.
add_subdirectory(host)
add_subdirectory(tools)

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
