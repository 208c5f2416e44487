# kestrum_plugin(NAME [OUTPUT_NAME file] SOURCES ... [LIBS ...])
# A plug-in is a MODULE in the plug-in folder, without a lib prefix.
function(kestrum_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE kestrum ${P_LIBS})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${name})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${P_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${KESTRUM_PLUGIN_DIR})
  set_property(GLOBAL APPEND PROPERTY KESTRUM_PLUGINS ${name})
endfunction()

# kestrum_test(NAME SOURCES ... [LIBS ...] [PLUGINS ...]): a GoogleTest program
# that drives plug-ins through the engine; it depends on the plug-ins it loads
# (PLUGINS, target names) so that they are built into the plug-in folder first.
function(kestrum_test name)
  if(NOT KESTRUM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kestrum_testkit ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRUM_PLUGIN_DIR="${KESTRUM_PLUGIN_DIR}"
    KESTRUM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRUM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY KESTRUM_TESTS ${name})
  kestrum_test_plugins(${name} ${T_PLUGINS})
endfunction()

# kestrum_test_plugins(TEST PLUGIN ...): more plug-ins a test loads, for tests
# made in a loop. The dependencies are added once every plug-in is known.
function(kestrum_test_plugins name)
  if(TARGET ${name})
    set_property(TARGET ${name} APPEND PROPERTY KESTRUM_TEST_PLUGINS ${ARGN})
  endif()
endfunction()
