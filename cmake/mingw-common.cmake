# The body of the mingw-w64 cross toolchain files (cmake/mingw-i686.cmake, cmake/mingw-x86_64.cmake):
# Debian's mingw-w64 toolchain (its POSIX-threads flavour) for YORL_MINGW_PROCESSOR, its own root for
# libraries and headers, and the wine runner YORL_MINGW_RUNNER (beside this file) for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${YORL_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${YORL_MINGW_PROCESSOR}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${YORL_MINGW_PROCESSOR}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${YORL_MINGW_PROCESSOR}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${YORL_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/${YORL_MINGW_RUNNER})
