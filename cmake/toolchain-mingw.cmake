# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIVREL_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KIVREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVREL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KIVREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so no MinGW DLL has to be found beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC 12's semaphores wait through std::atomic::wait, which on MinGW can miss
# its wake-up (GCC bug 106183); std::stop_callback waits on one, so a cancelled
# wait hung for good. The system's semaphores do not lose wake-ups.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
