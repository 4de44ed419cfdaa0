# Toolchain for a static 32-bit ARM build that runs on every 32-bit ARM Linux, down to the
# ARM1176JZF-S (ARMv6, VFPv2) of the Raspberry Pi 1 and Zero: Debian's armel compiler, whose C
# library and start-up code are ARMv5TE, with VFP for the arithmetic. armhf's own toolchain
# cannot make it: its crt1.o, libc_nonshared.a and libgcc.a are ARMv7 Thumb-2 code. size_t and
# long are 32 bits, and long double is double (53 bits). Run under qemu as that oldest core.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RATECALC_CROSS_TRIPLET arm-linux-gnueabi)
set(RATECALC_CROSS_EMULATOR qemu-arm-static -cpu arm1176)
# softfp: VFP instructions, with the soft-float calling convention of armel's libraries. Given
# apart from CMAKE_CXX_FLAGS, which a package build sets to its own hardening flags.
set(RATECALC_ARCH_FLAGS -march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
