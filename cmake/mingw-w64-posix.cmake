# Cross-building Pemble for 64-bit Windows with Debian's mingw-w64 in its POSIX-threads flavour, so that
# std::thread, std::mutex and std::condition_variable work. Libraries come from the prefix that
# scripts/windows/build-deps.sh fills; its path is passed as PEMBLE_WINDOWS_DEPS (cache or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT PEMBLE_WINDOWS_DEPS AND DEFINED ENV{PEMBLE_WINDOWS_DEPS})
  set(PEMBLE_WINDOWS_DEPS "$ENV{PEMBLE_WINDOWS_DEPS}")
endif()
set(PEMBLE_WINDOWS_DEPS "${PEMBLE_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PEMBLE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(PEMBLE_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${PEMBLE_WINDOWS_DEPS}")
  # pkg-config looks only into the prefix, never at the build machine's own .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} "${PEMBLE_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only, and the compiler's own runtime linked in, so a program runs with nothing beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(PKG_CONFIG_ARGN --static)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
