# velmora_module(<Name>
#   [PUBLIC_DEPS  targets whose types appear in this module's Public headers]
#   [PRIVATE_DEPS targets used only by its Private sources]
#   SOURCES       Private/*.cpp listed one per line)
# One static library per module; Public/ is what other modules include, Private/ is its own.
#
# velmora_test(<Module>Tests
#   SOURCES Tests/*.cpp
#   [DEPS   extra targets the tests need])
# One GoogleTest executable per module, linked against the module of the calling folder and
# registered with ctest; tests are listed when ctest runs, not at build time.

function(velmora_warnings TARGET)
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra)
endfunction()

function(velmora_module NAME)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Public
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Private)
  target_link_libraries(${NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_warnings(${NAME})
  set_property(DIRECTORY PROPERTY VELMORA_MODULE ${NAME})
endfunction()

function(velmora_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  get_property(MODULE DIRECTORY PROPERTY VELMORA_MODULE)
  add_executable(${NAME} ${ARG_SOURCES})
  target_include_directories(${NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Private ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
  target_link_libraries(${NAME} PRIVATE ${MODULE} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  velmora_warnings(${NAME})
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT 300)
endfunction()

# velmora_benchmark(<Name> SOURCES ... DEPS ...): a Google Benchmark program run by ./run bench.
function(velmora_benchmark NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  velmora_warnings(${NAME})
  set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHMARKS ${NAME})
endfunction()
