# Toolchain for a static 32-bit ARM (armhf) build, run under qemu-arm-static: size_t and long
# are 32 bits, and long double is double (53 bits).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RATECALC_CROSS_TRIPLET arm-linux-gnueabihf)
set(RATECALC_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
