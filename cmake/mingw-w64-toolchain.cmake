# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads) compilers. The
# dependency sysroot comes from scripts/build_windows_deps.sh, named by KARVELT_WINDOWS_SYSROOT
# (a cache variable, or the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KARVELT_WINDOWS_SYSROOT)
  set(KARVELT_WINDOWS_SYSROOT "$ENV{KARVELT_WINDOWS_SYSROOT}")
endif()
if(NOT KARVELT_WINDOWS_SYSROOT OR NOT EXISTS "${KARVELT_WINDOWS_SYSROOT}/.complete")
  message(FATAL_ERROR "KARVELT_WINDOWS_SYSROOT must name the folder scripts/build_windows_deps.sh "
    "printed (now: '${KARVELT_WINDOWS_SYSROOT}')")
endif()
set(KARVELT_WINDOWS_SYSROOT "${KARVELT_WINDOWS_SYSROOT}" CACHE PATH "Windows dependency sysroot")
# The compiler checks configure projects of their own, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KARVELT_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KARVELT_WINDOWS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR} "${KARVELT_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Static executables: no libstdc++, libgcc or winpthread DLL has to be found beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests run the .exe files under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
