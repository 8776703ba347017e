# The kernels this build has, read from their one list, kernels/rows.hpp:
# the compiler preprocesses the rows with this build's flags, so that a row
# inside a processor family's condition is there only where the family is.
# Sets
#   GRAYCONV_KERNEL_NAMES    the names, best first
#   GRAYCONV_KERNEL_SOURCES  their files, kernels/NAME.cpp
set(rows ${CMAKE_CURRENT_LIST_DIR}/rows.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rows})

separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
  list(APPEND flags "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
endif()
if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
  list(APPEND flags "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
endif()
if(GRAYCONV_PORTABLE)
  list(APPEND flags -DGRAYCONV_PORTABLE)
endif()
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${flags} -std=c++17
          -E -P "-DKERNEL(name,needs)=name" -x c++ ${rows}
  OUTPUT_VARIABLE rows_out ERROR_VARIABLE rows_error RESULT_VARIABLE rows_status)
if(NOT rows_status EQUAL 0)
  message(FATAL_ERROR "Could not read the kernels from ${rows}:\n${rows_error}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" GRAYCONV_KERNEL_NAMES "${rows_out}")
if(NOT GRAYCONV_KERNEL_NAMES)
  message(FATAL_ERROR "${rows} gives this build no kernel")
endif()

set(GRAYCONV_KERNEL_SOURCES "")
foreach(name IN LISTS GRAYCONV_KERNEL_NAMES)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "The kernel ${name} of ${rows} has no file ${source}")
  endif()
  list(APPEND GRAYCONV_KERNEL_SOURCES ${source})
endforeach()
message(STATUS "grayconv's kernels, best first: ${GRAYCONV_KERNEL_NAMES}")
