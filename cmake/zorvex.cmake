# zorvex_add_module(<name> SOURCES ... [LIBS ...])
#   Builds the plug-in module zorvex.vod.<name> as <build>/modules/zorvex/vod/<name>.so
#   and installs it at <prefix>/modules/zorvex/vod/<name>.so.
function(zorvex_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target zorvex_mod_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE zorvex_platform ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${ZORVEX_MODULE_ROOT}/zorvex/vod
    BUILD_RPATH "\$ORIGIN/../../../lib"
    INSTALL_RPATH "\$ORIGIN/../../../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${target} LIBRARY DESTINATION modules/zorvex/vod)
endfunction()

# zorvex_add_logic(<target> SOURCES ... [LIBS ...]): a deliverable's logic, linked by its module and its tests.
function(zorvex_add_logic target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC zorvex_platform ${ARG_LIBS})
endfunction()

# zorvex_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds]): a GoogleTest executable, each test
# its own CTest case, ended after TIMEOUT seconds (120 unless given).
function(zorvex_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zorvex_test_support ${ARG_LIBS} GTest::gmock_main)
  target_compile_definitions(${name} PRIVATE
    ZORVEX_TEST_MODULE_DIR="${ZORVEX_MODULE_ROOT}"
    ZORVEX_TEST_HOST_EXE="$<TARGET_FILE:zorvex-host>")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "no_proxy=*;NO_PROXY=*")
endfunction()
