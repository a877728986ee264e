# Every fuzz target runs with the diary's tests: its corpus file by file, then a fixed number of inputs from
# seed 1, so that one tree always gives the same verdict (random-seed rounds are run by hand with scripts/fuzz).
# The counts give each target some 10 to 20 seconds on a quiet machine. The fuzz build (clang, its own directory
# beside this one) is brought up to date first, once, by the fixture.
set(_fuzz_runs_archive 40000)
set(_fuzz_runs_binarystore 20000)
set(_fuzz_runs_exif 100000)
set(_fuzz_runs_image 8000)
set(_fuzz_runs_json 30000)
set(_fuzz_runs_keychain 8000)
set(_fuzz_runs_levels 6000)
set(_fuzz_runs_metadata 3000)
set(_fuzz_runs_plist 4000)
set(_fuzz_runs_settings 15000)
set(_fuzz_runs_eventfile 1500)
set(_fuzz_runs_zip 30000)
set(_fuzz_runs_payload 50000)
set(_fuzz_runs_default 10000)
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_test(NAME fuzz_build COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz --build)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 1800
                     ENVIRONMENT "MOODDIARY_BUILD_DIR=${CMAKE_BINARY_DIR}")
foreach(_source ${_fuzz_sources})
  get_filename_component(_stem ${_source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _name ${_stem})
  if(DEFINED _fuzz_runs_${_name})
    set(_runs ${_fuzz_runs_${_name}})
  else()
    set(_runs ${_fuzz_runs_default})
  endif()
  add_test(NAME fuzz_${_name} COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz --smoke ${_name} ${_runs})
  set_tests_properties(fuzz_${_name} PROPERTIES FIXTURES_REQUIRED fuzz_build TIMEOUT 180
                       ENVIRONMENT "MOODDIARY_BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()
