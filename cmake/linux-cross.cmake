# What the Linux cross toolchains share: Debian's cross compilers for RATECALC_CROSS_TRIPLET, a
# static build run under RATECALC_CROSS_EMULATOR, and headers and libraries from that
# triplet's own root only. Included by the toolchain files, which set those two first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${RATECALC_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RATECALC_CROSS_TRIPLET}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${RATECALC_CROSS_EMULATOR})
set(CMAKE_FIND_ROOT_PATH /usr/${RATECALC_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
