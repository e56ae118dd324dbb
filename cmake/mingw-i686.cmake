# Cross build for 32-bit Windows with Debian's mingw-w64 i686 toolchain; tests run under wine.
set(YORL_MINGW_PROCESSOR i686)
set(YORL_MINGW_RUNNER wine-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
