# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model) and runs the built executables (ctest, try_run) under Wine.
#
#   bash scripts/deps --windows        # builds the libraries once, prints their prefix
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCORVANE_WINDOWS_DEPS=<that prefix>
#
# CORVANE_WINDOWS_DEPS (cache or environment variable) names the prefix that
# scripts/deps --windows built: static curl (Schannel), OpenSSL's libcrypto,
# yaml-cpp, pugixml and GoogleTest, plus CMake packages for the header-only
# nlohmann_json and fmt. Libraries are looked for only there and in the mingw
# sysroot, never on the build host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_corvane_triple x86_64-w64-mingw32)
# The -posix compilers: std::thread, std::jthread and friends need the posix
# thread model (winpthreads, linked in statically below).
set(CMAKE_C_COMPILER ${_corvane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_corvane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_corvane_triple}-windres)

if(NOT CORVANE_WINDOWS_DEPS AND DEFINED ENV{CORVANE_WINDOWS_DEPS})
  set(CORVANE_WINDOWS_DEPS "$ENV{CORVANE_WINDOWS_DEPS}")
endif()
if(NOT CORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "CORVANE_WINDOWS_DEPS is not set: run `bash scripts/deps --windows` "
                      "and pass the prefix it prints as -DCORVANE_WINDOWS_DEPS=<prefix>")
endif()
set(CORVANE_WINDOWS_DEPS "${CORVANE_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows libraries built by scripts/deps --windows")
# try_compile projects read this file again; hand them the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINDOWS_DEPS)

# Headers, libraries and CMake packages come only from the mingw sysroot and
# the dependency prefix; programs (code generators, Python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_corvane_triple} "${CORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (FindPkgConfig) reads only the Windows .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${CORVANE_WINDOWS_DEPS}/lib/pkgconfig:/usr/${_corvane_triple}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# The sysroot holds both libz.a and the import library libz.dll.a; without
# these FindZLIB (pulled in by curl's package) and FindOpenSSL may pick an
# import library and the program would need a DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# One self-contained executable: libgcc, libstdc++ and winpthreads are linked
# in, so it imports only DLLs that every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest, gtest_discover_tests and try_run run the .exe files through Wine.
get_filename_component(_corvane_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_corvane_wine_run}")
