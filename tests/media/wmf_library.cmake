# MfLibrary over module directories made for the purpose: the real mfplat
# with a fake mf (complete, or one export short), mfplat alone, and nothing.
set(WMF_MODULE_DIRS ${CMAKE_CURRENT_BINARY_DIR}/wmf_modules)

foreach(variant complete missing_export)
  add_library(wmf_fake_mf_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/wmf/fake_mf_module.cc)
  target_link_libraries(wmf_fake_mf_${variant} PRIVATE platform_com)
  set_target_properties(wmf_fake_mf_${variant} PROPERTIES PREFIX "" OUTPUT_NAME mf
                        LIBRARY_OUTPUT_DIRECTORY ${WMF_MODULE_DIRS}/${variant}
                        CXX_VISIBILITY_PRESET hidden)
endforeach()
target_compile_definitions(wmf_fake_mf_missing_export PRIVATE FAKE_MF_WITHOUT_AUDIO_RENDERER)

add_custom_target(wmf_module_dirs
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WMF_MODULE_DIRS}/no_mf ${WMF_MODULE_DIRS}/empty
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:mfplat> ${WMF_MODULE_DIRS}/complete/mfplat.so
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:mfplat> ${WMF_MODULE_DIRS}/missing_export/mfplat.so
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:mfplat> ${WMF_MODULE_DIRS}/no_mf/mfplat.so
  DEPENDS mfplat wmf_fake_mf_complete wmf_fake_mf_missing_export
  VERBATIM)

npm_add_test(wmf_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wmf/mf_library_test.cc
  LIBS npmedia_core
  LABELS media)
add_dependencies(wmf_library_test wmf_module_dirs)
target_compile_definitions(wmf_library_test PRIVATE WMF_MODULE_DIRS="${WMF_MODULE_DIRS}")
if(TARGET mf)
  add_dependencies(wmf_library_test mf)
  target_compile_definitions(wmf_library_test PRIVATE WMF_HAVE_MF_MODULE=1)
endif()
