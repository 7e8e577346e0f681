# Small modules that exercise the host: each built from fixture_module.cpp with one behaviour,
# into <build>/test-modules/zorvex/vod/<name>.so.
set(ZORVEX_FIXTURE_ROOT ${CMAKE_BINARY_DIR}/test-modules)
foreach(fx fx_leaf fx_mid fx_top fx_fail fx_needs_fail fx_needs_missing fx_mistyped fx_main fx_main_fails
    fx_jobs_fail fx_daemon_fails)
  add_library(${fx} MODULE fixtures/fixture_module.cpp)
  string(TOUPPER ${fx} fx_macro)
  target_compile_definitions(${fx} PRIVATE FIXTURE_${fx_macro})
  target_link_libraries(${fx} PRIVATE zorvex_platform)
  set_target_properties(${fx} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${ZORVEX_FIXTURE_ROOT}/zorvex/vod
    BUILD_RPATH "\$ORIGIN/../../../lib")
  foreach(t platform_module_test platform_host_test)
    if(TARGET ${t})
      add_dependencies(${t} ${fx})
    endif()
  endforeach()
endforeach()
foreach(t platform_module_test platform_host_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE ZORVEX_TEST_FIXTURE_DIR="${ZORVEX_FIXTURE_ROOT}")
  endif()
endforeach()
