# Cross build of vesk64.exe: the 64-bit Windows console program, which sees the
# 64-bit view of the registry, compiled with Debian's MinGW-w64 x86-64 tools
# (g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64).
# Use: cmake -S . -B build-windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESK_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${VESK_MINGW_PREFIX}-windres)

# Look for libraries and headers only in the MinGW sysroot, programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
