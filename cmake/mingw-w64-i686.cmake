# 32-bit Windows (i686) with mingw-w64:
#   cmake -S . -B build-windows/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# scripts/build-windows.sh does this, with libjpeg, for both architectures.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KULIFA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
