# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers (the posix thread model,
# which std::thread and std::mutex need), against the static libraries in the sysroot that
# scripts/windows/sysroot.sh builds. Programs are linked static: they need no DLL beyond the
# system's own. Tests and other built programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_WINDOWS_TRIPLE}-windres)

if(NOT QUORVEL_WINDOWS_SYSROOT)
  set(QUORVEL_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-sysroot")
endif()
cmake_path(ABSOLUTE_PATH QUORVEL_WINDOWS_SYSROOT NORMALIZE)
# Test compilations read this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_SYSROOT)

# Headers, libraries and packages from the sysroot and the toolchain only, never the build
# machine's; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${QUORVEL_WINDOWS_SYSROOT}" /usr/${QUORVEL_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only. A static library's own dependencies are in its
# private fields, which only --static lists.
set(PKG_CONFIG_EXECUTABLE ${QUORVEL_WINDOWS_TRIPLE}-pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WINDOWS_SYSROOT}/lib/pkgconfig")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
