# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu, its programs run
# through qemu-aarch64 (cmake/cross-linux.cmake):
#   cmake --workflow --preset aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
