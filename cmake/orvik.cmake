# orvik_library(<name> DEPS ...): one library per src/ subsystem folder, made
# of every .cpp file in that folder.
function(orvik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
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

# orvik_module_tests([PREFIX p] DEPS ...): one test executable per
# <module>_test.cpp in the current folder, named <p><module>_test (a prefix
# keeps apart the two applications' modules of the same name).
function(orvik_module_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "DEPS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(module ${source} NAME_WE)
    orvik_test(${ARG_PREFIX}${module} SOURCES ${source} DEPS ${ARG_DEPS})
  endforeach()
endfunction()
