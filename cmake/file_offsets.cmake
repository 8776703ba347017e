# 64-bit file offsets and times for every target of the build. Where the C
# library's off_t or time_t is 32 bits unless asked otherwise (glibc on 32-bit
# processors, such as armhf), the build asks for 64 bits: with a 32-bit off_t
# a file of 2 GiB or more could not even be opened, and a 32-bit time_t ends
# in 2038. The definitions reach every target, the tests and a GoogleTest
# built here included, so that they all agree on the size of off_t.

include(CheckCXXSourceCompiles)

set(file_offsets_off_t [[
  #include <sys/types.h>
  static_assert(sizeof(off_t) >= 8, "a 64-bit off_t");
  int main() { return 0; }
]])
set(file_offsets_time_t [[
  #include <ctime>
  static_assert(sizeof(std::time_t) >= 8, "a 64-bit time_t");
  int main() { return 0; }
]])

check_cxx_source_compiles("${file_offsets_off_t}" HAVE_64_BIT_OFF_T)
if(NOT HAVE_64_BIT_OFF_T)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
  check_cxx_source_compiles("${file_offsets_off_t}" HAVE_64_BIT_OFF_T_ASKED)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(HAVE_64_BIT_OFF_T_ASKED)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
  else()
    message(STATUS "File offsets: no 64-bit off_t; files of 2 GiB or more cannot be read")
  endif()
endif()

# glibc gives a 64-bit time_t only together with 64-bit file offsets.
check_cxx_source_compiles("${file_offsets_time_t}" HAVE_64_BIT_TIME_T)
if(NOT HAVE_64_BIT_TIME_T)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_cxx_source_compiles("${file_offsets_time_t}" HAVE_64_BIT_TIME_T_ASKED)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(HAVE_64_BIT_TIME_T_ASKED)
    add_compile_definitions(_TIME_BITS=64)
  else()
    message(STATUS "File offsets: no 64-bit time_t")
  endif()
endif()
