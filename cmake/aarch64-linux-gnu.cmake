# Toolchain for a static AArch64 build, run under qemu-aarch64-static (long double: 113 bits).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RATECALC_CROSS_TRIPLET aarch64-linux-gnu)
set(RATECALC_CROSS_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
