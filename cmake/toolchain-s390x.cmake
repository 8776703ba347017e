# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu, its programs run
# through qemu-s390x (cmake/cross-linux.cmake):
#   cmake --workflow --preset s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
