# Shared helpers for the area libraries and their test suites.

set(QUILLMOOR_WARNINGS -Wall -Wextra -Werror)

# quillmoor_add_library(<target> [SUBFOLDERS <folders...>] [DEPS <targets...>])
# Builds every .cpp file of the calling folder and of the named subfolders into one static library.
function(quillmoor_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;SUBFOLDERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder ${ARG_SUBFOLDERS})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUILLMOOR_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# quillmoor_add_test_suite(<area> [DEPS <targets...>])
# One test executable per source folder: tests/<area>/*.cpp, registered with CTest.
function(quillmoor_add_test_suite area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target ${area}_tests)
  # Every suite runs with the program's folders pointed at a fresh temporary folder.
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestProcessDirectories.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${QUILLMOOR_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Where the build copies the program resources; suites that read them point the program there.
  target_compile_definitions(${target} PRIVATE QUILLMOOR_BUILD_RESOURCE_DIR="${CMAKE_BINARY_DIR}/share/quillmoor")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QUILLMOOR_TEST=1")
endfunction()
