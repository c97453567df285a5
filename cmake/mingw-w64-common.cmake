# Shared by the mingw-w64 toolchain files: KULIFA_MINGW_TRIPLE names the target before the include.
#
# The -posix compilers, because the win32-threads flavour lacks std::thread and std::mutex, which
# GoogleTest needs. Everything is linked statically (libgcc, libstdc++, winpthread), so an exe
# imports only the system's own DLLs and runs from a single file.
#
# KULIFA_WIN_DEPS, when given, is a folder with libraries built for this target (libjpeg, say):
# it is searched like the compiler's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KULIFA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KULIFA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KULIFA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KULIFA_MINGW_TRIPLE})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KULIFA_WIN_DEPS)
if(KULIFA_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KULIFA_WIN_DEPS})
endif()
# Programs come from the build machine; libraries, headers and packages only from the target's roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and anything else the build would run of the target's) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
