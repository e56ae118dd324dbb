# Cross build for 32-bit ARM Linux (ARMv7, hard float) with Debian's armhf toolchain; tests run
# under qemu-arm. NEON on top of Debian's armhf baseline (VFPv3-D16): the vector code needs it, as
# every Raspberry Pi-class board from the Pi 2 on has it. Plain NEON, without VFPv4's fused
# multiply-add.
set(YORL_LINUX_PROCESSOR armv7l)
set(YORL_LINUX_TRIPLE arm-linux-gnueabihf)
set(YORL_LINUX_DEB_ARCH armhf)
set(YORL_LINUX_QEMU qemu-arm-static)
set(CMAKE_C_FLAGS_INIT "-mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon")
set(YORL_CROSS_TARGET linux-armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
