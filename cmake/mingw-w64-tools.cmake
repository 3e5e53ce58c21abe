# What both Windows cross builds share: Debian's MinGW-w64 tools for the
# target named by VESK_MINGW_PREFIX (set by the toolchain file that includes
# this one), the MinGW sysroot for libraries and headers, and Wine to run
# the test programs.
set(CMAKE_SYSTEM_NAME Windows)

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
