# Shared build helpers.

set(NPM_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
add_compile_options(${NPM_WARNINGS})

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

# npm_add_test(name SOURCES a.cc b.cc LIBS x y [LABELS l1 l2] [TIMEOUT s])
# One ctest entry per test binary; gtest_main supplies main().
function(npm_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "NPMEDIA_MODULE_DIR=${NPM_MODULE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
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
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${NPM_LIB_DIR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${NPM_LIB_SUBDIR})
endfunction()

# npm_system_module(target): a stand-in system module, loaded by name from
# the module directory (lib/npmedia/modules) and linked against the product
# libraries one level up.
function(npm_system_module target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${NPM_MODULE_DIR}
    BUILD_RPATH "$ORIGIN;$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${NPM_MODULE_SUBDIR})
endfunction()
