# Cross build of vesk64.exe: the 64-bit Windows console program, which sees the
# 64-bit view of the registry, compiled with Debian's MinGW-w64 x86-64 tools
# (g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64).
# Use: cmake -S . -B build-windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-tools.cmake)
