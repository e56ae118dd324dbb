# The body of the Linux cross toolchain files (cmake/linux-aarch64.cmake, cmake/linux-armhf.cmake):
# Debian's cross toolchain for YORL_LINUX_TRIPLE, its libraries and headers under /usr/<triple>, and
# the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${YORL_LINUX_PROCESSOR})
set(CMAKE_C_COMPILER ${YORL_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YORL_LINUX_TRIPLE}-g++)
# The toolchain's own root, and the system's for the libraries of Debian's multiarch packages
# (libsndfile1-dev:arm64 and the like, in /usr/lib/<triple>; tools/setup.sh installs them).
set(CMAKE_FIND_ROOT_PATH /usr/${YORL_LINUX_TRIPLE} /)
set(PKG_CONFIG_EXECUTABLE /usr/bin/${YORL_LINUX_TRIPLE}-pkg-config)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The architecture's name for dpkg-buildflags (cmake/hardening.cmake) and in dist/linux-<name>.
set(YORL_DEB_ARCH ${YORL_LINUX_DEB_ARCH})
# The tests run under qemu-user over the system's root: the loader and the C library of Debian's
# multiarch libc6:<arch> (which the libraries above bring), one C library for the program and every
# library that it loads. The toolchain's own copy in /usr/<triple> as the root would take its
# loader, with the multiarch C library found through the system's loader cache: two builds of
# glibc in one process, which hangs at the first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR ${YORL_LINUX_QEMU} -L /)
