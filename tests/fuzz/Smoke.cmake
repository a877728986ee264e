# Every fuzz target runs 20 seconds on its corpus with the diary's tests. The fuzz build (clang, its own
# directory beside this one) is brought up to date first, once, by the fixture.
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_test(NAME fuzz_build COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz --build)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 1800
                     ENVIRONMENT "MOODDIARY_BUILD_DIR=${CMAKE_BINARY_DIR}")
foreach(_source ${_fuzz_sources})
  get_filename_component(_stem ${_source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _name ${_stem})
  add_test(NAME fuzz_${_name} COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz --smoke ${_name} 20)
  set_tests_properties(fuzz_${_name} PROPERTIES FIXTURES_REQUIRED fuzz_build TIMEOUT 120
                       ENVIRONMENT "MOODDIARY_BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()
