# Toolchain for a static AArch64 build (long double: 113 bits), run under qemu as the oldest
# 64-bit core a class meets: the Cortex-A53 of the Raspberry Pi 3 and Zero 2 W.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RATECALC_CROSS_TRIPLET aarch64-linux-gnu)
set(RATECALC_CROSS_EMULATOR qemu-aarch64-static -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
