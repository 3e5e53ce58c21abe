# Cross build of vesk.exe: a 32-bit Windows console program, compiled with
# Debian's MinGW-w64 i686 tools (g++-mingw-w64-i686, binutils-mingw-w64-i686).
# Use: cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VESK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-tools.cmake)
