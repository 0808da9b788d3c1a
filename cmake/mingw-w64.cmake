# Cross-compiles for 64-bit Windows with mingw-w64 (posix threads) and runs what it
# builds through Wine. Everything is linked statically, so the executables need no
# mingw DLLs next to them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRISVAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRISVAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISVAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISVAN_MINGW_TRIPLE}-windres)

# Only the mingw sysroot and the folders we prepare for it (cross-built OpenSSL or
# ICU, the Boost header folder) are searched; the host's libraries never are.
if(NOT BRISVAN_MINGW_PREFIX AND DEFINED ENV{BRISVAN_MINGW_PREFIX})
  set(BRISVAN_MINGW_PREFIX $ENV{BRISVAN_MINGW_PREFIX} CACHE PATH "Prefix of the libraries cross-built for mingw")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISVAN_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${BRISVAN_MINGW_TRIPLE} ${BRISVAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost is used for its headers only; this config hands out a folder that holds
# nothing but them, never the host's whole /usr/include.
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64/boost CACHE PATH "Boost headers for the Windows build")

# Static C and C++ runtimes and a static winpthread.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(BRISVAN_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(BRISVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRISVAN_WINE})
endif()
