# Cross build of the DAW editions for 64-bit Windows with Debian's mingw-w64 x86_64 toolchain;
# their tests run under 64-bit wine.
set(YORL_MINGW_PROCESSOR x86_64)
set(YORL_MINGW_RUNNER wine64-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
