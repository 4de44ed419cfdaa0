# Toolchain for WebAssembly (wasm32-wasi, WASI preview 1): clang 22 with libc++ and wasi-libc,
# linked by lld. long double has 113 bits there, so part 2 takes the exact integer path.
# CMake 3.25 has no WASI platform; Generic with the target triple is all the build needs.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(RATECALC_WASI ON)
set(CMAKE_C_COMPILER clang-22)
set(CMAKE_CXX_COMPILER clang++-22)
set(CMAKE_C_COMPILER_TARGET wasm32-wasip1)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasip1)
set(CMAKE_AR llvm-ar-22)
set(CMAKE_RANLIB llvm-ranlib-22)
# Debian keeps the wasm32 headers and libraries under the older wasm32-wasi name, which the
# wasip1 driver does not look for; they are named here instead. libc++ for wasm32 is built
# without exceptions.
set(CMAKE_C_FLAGS_INIT "-nostdlibinc -isystem /usr/include/wasm32-wasi")
set(CMAKE_CXX_FLAGS_INIT
  "-isystem /usr/include/wasm32-wasi/c++/v1 ${CMAKE_C_FLAGS_INIT} -fno-exceptions")
# clang would run wasm-opt on every link where it finds one; the build runs it itself, with
# asyncify, on the program alone (cmake/web.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-nostartfiles /usr/lib/wasm32-wasi/crt1-command.o -L/usr/lib/wasm32-wasi --no-wasm-opt")
# The unit suites run under Node's own WASI.
set(CMAKE_CROSSCOMPILING_EMULATOR node;${CMAKE_CURRENT_LIST_DIR}/../tests/web/node_wasi.mjs)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
