# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the
# posix thread flavour, for std::thread). Used by `make windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LOSTLINE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LOSTLINE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOSTLINE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LOSTLINE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LOSTLINE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: the programs need no DLL beyond the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under wine when it is there.
find_program(LOSTLINE_WINE NAMES wine wine64)
if(LOSTLINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOSTLINE_WINE})
endif()
