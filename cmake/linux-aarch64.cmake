# Cross build for 64-bit ARM Linux with Debian's aarch64 toolchain; tests run under qemu-aarch64.
set(YORL_LINUX_PROCESSOR aarch64)
set(YORL_LINUX_TRIPLE aarch64-linux-gnu)
set(YORL_LINUX_DEB_ARCH arm64)
set(YORL_LINUX_QEMU qemu-aarch64-static)
set(YORL_CROSS_TARGET linux-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
