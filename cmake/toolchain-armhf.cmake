# Cross build for 32-bit ARM Linux (armhf: ARMv7 with hardware floating point)
# with Debian's g++-arm-linux-gnueabihf, its programs run through qemu-arm
# (cmake/cross-linux.cmake):
#   cmake --workflow --preset armhf
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triple arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
