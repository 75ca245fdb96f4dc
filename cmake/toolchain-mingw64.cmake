# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which std::thread and
# std::mutex need). The compiler's own runtime (libgcc, libstdc++, winpthread) is linked in statically, so
# the programs need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMERE_WINDOWS_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUILLMERE_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMERE_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMERE_WINDOWS_HOST}-windres)
set(CMAKE_AR ${QUILLMERE_WINDOWS_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLMERE_WINDOWS_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMERE_WINDOWS_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
