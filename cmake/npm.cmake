# Shared build helpers.

set(NPM_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
add_compile_options(${NPM_WARNINGS})

# tools/build turns warnings into errors. GCC 12 reports a -Wrestrict false
# positive inside libstdc++'s string code at -O2 and above; only that stays a
# warning.
option(NPM_WERROR "Treat compiler warnings as errors" OFF)
if(NPM_WERROR)
  add_compile_options(-Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=restrict)
  endif()
endif()

# The lock annotations (platform/base/thread_annotations.h) are checked
# wherever clang compiles, and a broken rule fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# Debug checks (thread-affinity checks among them) are on in the sanitizer
# trees.
if(NOT NPM_SANITIZE STREQUAL "")
  add_compile_definitions(NPM_DCHECK_IS_ON)
endif()

# The sanitizer trees find faults, not speed: -O1 (what the sanitizers are
# tuned for) and line tables only build in half the time of -O2 -g, and
# their reports still name file and line.
if(NOT NPM_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
endif()

# lld links the many test binaries several times faster than the default
# linker; tools/setup installs it.
if(NOT WIN32)
  find_program(NPM_LLD ld.lld)
  if(NPM_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "ld.lld not found: linking with the default linker")
  endif()
endif()

if(NPM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NPM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NPM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NPM_SANITIZE must be empty, address or thread")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Every header is included by its path from the tree root
# ("platform/base/thread.h"). The root is a usage requirement, not a global
# include directory: the lowest layers carry it to whatever links them, and
# the helpers below give it to the targets they make.
add_library(npm_source_root INTERFACE)
target_include_directories(npm_source_root INTERFACE ${CMAKE_SOURCE_DIR})

# npm_add_test(name SOURCES a.cc b.cc LIBS x y [LABELS l1 l2] [TIMEOUT s])
# One ctest entry per test case (Suite.Case), found when ctest runs, so
# `ctest -R Suite.Case` runs one case; gtest_main supplies main(). TIMEOUT
# bounds each case.
include(GoogleTest)
function(npm_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE npm_source_root ${T_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(_labels ${name})
  if(T_LABELS)
    list(APPEND _labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "NPMEDIA_MODULE_DIR=${NPM_MODULE_DIR}"
               LABELS "${_labels}")
endfunction()

# npm_add_module(target OUTPUT name SOURCES ...): a stand-in system module
# that is loaded with LoadLibraryW(L"<name>.dll") from NPM_MODULE_DIR.
function(npm_add_module target)
  cmake_parse_arguments(M "" "OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${M_OUTPUT}
                        CXX_VISIBILITY_PRESET hidden)
  npm_system_module(${target})
endfunction()

# npm_product_library(target): a shared library of the product (the plug-in
# and the platform libraries it and the host share). It lies in lib/npmedia,
# finds its neighbours there and is installed there.
function(npm_product_library target)
  target_link_libraries(${target} PUBLIC npm_source_root)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${NPM_LIB_DIR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${NPM_LIB_SUBDIR})
endfunction()

# npm_system_module(target): a stand-in system module, loaded by name from
# the module directory (lib/npmedia/modules) and linked against the product
# libraries one level up.
function(npm_system_module target)
  target_link_libraries(${target} PRIVATE npm_source_root)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${NPM_MODULE_DIR}
    BUILD_RPATH "$ORIGIN;$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${NPM_MODULE_SUBDIR})
endfunction()

# The web-platform-tests URL data lives outside the tree (beside it in CI);
# without it the URL conformance tests skip. A worktree elsewhere points here.
get_filename_component(_npm_url_data
  ${CMAKE_SOURCE_DIR}/../shared/testdata/urltestdata.json ABSOLUTE)
set(NPM_URL_TEST_DATA ${_npm_url_data} CACHE FILEPATH
    "URL conformance data (urltestdata.json)")
