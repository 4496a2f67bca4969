# orvik_library(<name> SOURCES ... DEPS ...): one library per src/ subsystem folder.
function(orvik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orvik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvik_${name} PUBLIC ${ARG_DEPS})
endfunction()

# orvik_test(<name> SOURCES ... DEPS ...): one GoogleTest executable, registered with CTest.
function(orvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvik_test_support GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
