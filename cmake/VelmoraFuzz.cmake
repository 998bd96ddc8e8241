# The libFuzzer targets of Tools/Fuzz: off in the normal build; ./run fuzz configures a clang
# build folder of its own with the sanitizer flags and this option on.
include(VelmoraFixtures)
option(VELMORA_FUZZ "Build the libFuzzer targets under Tools/Fuzz (clang with -fsanitize=fuzzer)" OFF)
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (libFuzzer); ./run fuzz sets it up")
  endif()
  add_subdirectory(${CMAKE_SOURCE_DIR}/Tools/Fuzz ${CMAKE_BINARY_DIR}/Tools/Fuzz)
endif()
