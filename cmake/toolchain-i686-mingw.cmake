# 32-bit Windows with the mingw-w64 compiler of the posix thread model: the win32 thread
# model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QZR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QZR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QZR_MINGW_PREFIX}-windres)
set(CMAKE_NM ${QZR_MINGW_PREFIX}-nm)
set(CMAKE_OBJDUMP ${QZR_MINGW_PREFIX}-objdump)
set(CMAKE_OBJCOPY ${QZR_MINGW_PREFIX}-objcopy)
set(CMAKE_STRIP ${QZR_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${QZR_MINGW_PREFIX})
# The static libgcrypt and libgpg-error of this architecture, linked into the DLLs.
set(QZR_MINGW_LIB_DIR /usr/${QZR_MINGW_PREFIX}/lib)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go into each binary: a provider DLL loaded into
# someone else's process may import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
