# One static library per source folder: every .cpp in it, headers found from the repository root.
function(mood_library name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    # A folder whose code is not written yet still names its library, so others can link it already.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One test executable per test file, so a test file is built and run on its own.
function(mood_tests dir)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*Test.cpp)
  string(REPLACE "/" "_" _prefix ${dir})
  foreach(_file ${_tests})
    get_filename_component(_stem ${_file} NAME_WE)
    set(_target ${_prefix}_${_stem})
    add_executable(${_target} ${_file})
    target_link_libraries(${_target} PRIVATE ${ARGN} test_support GTest::gtest GTest::gmock)
    target_compile_definitions(${_target} PRIVATE MOODDIARY_VERSION="${PROJECT_VERSION}"
      MOODDIARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MOODDIARY_BIN}/tests)
    add_dependencies(${_target} resources generated_images generated_geodata generated_sounds)
    # The real window is timed as a person would see it, so it runs with nothing else beside it.
    set(_serial)
    if(dir STREQUAL "tests/desktop")
      set(_serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "MOODDIARY_RESOURCES=${MOODDIARY_BIN}/resources" ${_serial})
  endforeach()
endfunction()

function(mood_benchmark name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MOODDIARY_BIN}/bench)
endfunction()
