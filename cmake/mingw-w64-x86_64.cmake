# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix: the posix
# thread model, which std::thread needs). Tests run under Wine where it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORVIK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PORVIK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORVIK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PORVIK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PORVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libstdc++, libgcc, winpthread) linked in, so a program runs from any folder,
# under Wine as on a bare Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(PORVIK_WINE NAMES wine64 wine)
if(PORVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PORVIK_WINE})
endif()
