# The part of a cross build for Linux that every processor shares; a toolchain
# file sets CMAKE_SYSTEM_PROCESSOR and cross_triple, then includes this.
# The compiler is Debian's cross compiler (g++-TRIPLE), whose programs run on
# this machine through qemu-user (qemu-PROCESSOR): CTest and the test harness
# start every target program through the emulator, which finds the target's C
# and C++ libraries under /usr/TRIPLE (-L). Nothing machine-wide is needed:
# no binfmt_misc registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)

# The target's headers and libraries come from the cross compiler's own
# folders; programs the build and its tests run (readelf, which reads any
# processor's ELF files, groff, cpack) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CROSS_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} NO_CMAKE_FIND_ROOT_PATH)
if(NOT CROSS_QEMU)
  message(FATAL_ERROR "qemu-${CMAKE_SYSTEM_PROCESSOR} not found: install Debian's qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${cross_triple})
