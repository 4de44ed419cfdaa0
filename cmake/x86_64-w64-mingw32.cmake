# Toolchain for a native x86-64 Windows build with MinGW-w64, run under Wine.
# Its long double has the x87 64-bit significand. The -posix compilers have std::mutex, which
# GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The tests are one file each too, so Wine needs no DLL search path for them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Wine maps the shared user data page at a fixed address as each process starts; with the
# address space randomised, about one start in a few thousand finds that address taken and the
# process dies before it runs ("failed to map the shared user data", exit status 1, nothing
# written). setarch -R turns the randomisation off for Wine and every process it starts.
set(CMAKE_CROSSCOMPILING_EMULATOR setarch;x86_64;-R;wine)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
