# velmora_module(<Name>
#   [PUBLIC_DEPS  targets whose types appear in this module's Public headers]
#   [PRIVATE_DEPS targets used only by its Private sources]
#   SOURCES       Private/*.cpp listed one per line
#   [PART_OF_MODULE])
# One static library per module; Public/ is what other modules include, Private/ is its own.
# PART_OF_MODULE: a library beneath a larger module (no module object of its own). It is an object
# library whose objects go into the module that lists it in its deps, so programs link each object
# once, through that module's archive; its deps and include folders still reach its users.
#
# velmora_test(<Module>Tests
#   SOURCES Tests/*.cpp
#   [DEPS   extra targets the tests need]
#   [MODULE_THROUGH_DEPS])
# One GoogleTest executable per module, linked against the module of the calling folder and the
# shared test helpers (Engine/Source/Developer/TestSupport), and registered with ctest as
# "<Module>Tests.<Suite>.<Test>", so `ctest -R '^CoreTests\.'` runs one module's tests; tests are listed
# when ctest runs, not at build time. MODULE_THROUGH_DEPS: one of DEPS already links the module (the
# tests of a library beneath a larger module link that whole module), so it is not linked a second
# time, which a whole-archive link would turn into duplicate definitions.

function(velmora_warnings TARGET)
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra)
endfunction()

# Modules register log categories, console variables and reflected classes from static
# initialisers in objects nothing else references; a plain static link would drop them. So every
# link to a module target is a whole-archive link (CMake needs it the same way everywhere).
function(velmora_link_items OUT)
  set(ITEMS)
  foreach(ITEM ${ARGN})
    if(TARGET ${ITEM})
      get_target_property(IS_MODULE ${ITEM} VELMORA_IS_MODULE)
      if(IS_MODULE)
        set(ITEM "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ITEM}>")
      endif()
    endif()
    list(APPEND ITEMS "${ITEM}")
  endforeach()
  set(${OUT} ${ITEMS} PARENT_SCOPE)
endfunction()

function(velmora_module NAME)
  cmake_parse_arguments(ARG "PART_OF_MODULE" "" "PUBLIC_DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(ARG_PART_OF_MODULE)
    add_library(${NAME} OBJECT ${ARG_SOURCES})
  else()
    add_library(${NAME} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${NAME}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Public
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Private)
  velmora_link_items(PUBLIC_ITEMS ${ARG_PUBLIC_DEPS})
  velmora_link_items(PRIVATE_ITEMS ${ARG_PRIVATE_DEPS})
  target_link_libraries(${NAME} PUBLIC ${PUBLIC_ITEMS} PRIVATE ${PRIVATE_ITEMS})
  velmora_warnings(${NAME})
  if(NOT ARG_PART_OF_MODULE)
    set_target_properties(${NAME} PROPERTIES VELMORA_IS_MODULE TRUE)
  endif()
  set_property(DIRECTORY PROPERTY VELMORA_MODULE ${NAME})
endfunction()

function(velmora_test NAME)
  cmake_parse_arguments(ARG "MODULE_THROUGH_DEPS" "" "SOURCES;DEPS" ${ARGN})
  get_property(MODULE DIRECTORY PROPERTY VELMORA_MODULE)
  add_executable(${NAME} ${ARG_SOURCES})
  target_include_directories(${NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Private ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
  if(ARG_MODULE_THROUGH_DEPS)
    velmora_link_items(ITEMS ${ARG_DEPS})
  else()
    velmora_link_items(ITEMS ${MODULE} ${ARG_DEPS})
  endif()
  target_link_libraries(${NAME} PRIVATE ${ITEMS} TestSupport GTest::gmock GTest::gtest_main)
  velmora_warnings(${NAME})
  gtest_discover_tests(${NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${NAME}."
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT 300)
endfunction()

# velmora_benchmark(<Name> SOURCES ... DEPS ...): a Google Benchmark program run by ./run bench.
# Left out of the default build so that ./run test compiles no benchmark; the Benchmarks target
# builds them all.
function(velmora_benchmark NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  velmora_link_items(ITEMS ${ARG_DEPS})
  target_link_libraries(${NAME} PRIVATE ${ITEMS} benchmark::benchmark)
  velmora_warnings(${NAME})
  set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHMARKS ${NAME})
endfunction()

# velmora_stage_plugin([FOLDERS data folders of the plugin, e.g. Shaders])
# Called once from a plugin's top folder (the one holding <Plugin>.uplugin). The stage mirrors the
# source tree: Plugins/<Plugin>/ lands at build/stage/Plugins/<Plugin>/ and Engine/Plugins/.../<Plugin>/
# at build/stage/Engine/Plugins/.../<Plugin>/, holding the descriptor and the listed folders. Files are
# copied, never linked, because plugin discovery does not follow links to folders. The program
# depends on every staged plugin, so building it stages them.
function(velmora_stage_plugin)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  get_filename_component(PLUGIN ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(RELATIVE_PATH RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(DEST ${VELMORA_STAGE_DIR}/${RELATIVE})
  # The descriptor is copied only when it changed, so an up-to-date build stays silent.
  add_custom_command(OUTPUT ${DEST}/${PLUGIN}.uplugin
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${PLUGIN}.uplugin ${DEST}/${PLUGIN}.uplugin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${PLUGIN}.uplugin
    VERBATIM)
  set(COMMANDS)
  foreach(FOLDER ${ARG_FOLDERS})
    list(APPEND COMMANDS COMMAND ${CMAKE_COMMAND} -E copy_directory
      ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER} ${DEST}/${FOLDER})
  endforeach()
  add_custom_target(Stage${PLUGIN} ALL ${COMMANDS} DEPENDS ${DEST}/${PLUGIN}.uplugin VERBATIM)
  set_property(GLOBAL APPEND PROPERTY VELMORA_STAGED_PLUGINS Stage${PLUGIN})
endfunction()
