# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with MinGW-w64's posix-thread compilers; Windows programs
# (the tests, the example host) run under Wine. TARN_QT_PREFIX names the Qt built for MinGW by
# scripts/windows-qt.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The prefixes a consumer names in CMAKE_PREFIX_PATH (an installed TarnDataService) are Windows
# trees as well, so they are search roots beside the MinGW sysroot and the Qt build.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TARN_QT_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH ${TARN_QT_PREFIX})

find_program(TARN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TARN_WINE)
    find_program(TARN_WINE NAMES wine64 wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_WINE})
