# Links the program against an older Debian's C library, the root that packaging/sysroot.py
# makes (RATECALC_SYSROOT), so that it runs on that release and on every later one. The C++
# library and GCC's runtime are the compiler's own, linked in statically, as the old release has
# older ones; the C library alone is loaded at run time, from the machine that runs the program.
if(NOT EXISTS "${RATECALC_SYSROOT}/var/lib/dpkg/status")
  message(FATAL_ERROR "RATECALC_SYSROOT=${RATECALC_SYSROOT} is not a root made by packaging/sysroot.py")
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
  OUTPUT_VARIABLE RATECALC_SYSROOT_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE)

# ratecalc_sysroot_includes(LANG COMPILER): the compiler's own header folders for LANG (its C++
# library's, and GCC's own stddef.h and the like), in its own order, followed by the root's C
# library in place of the building machine's. A cross compiler does not move its C library's
# folder under --sysroot, so the whole list is given, with -nostdinc.
function(ratecalc_sysroot_includes lang compiler)
  set(language c)
  if(lang STREQUAL "CXX")
    set(language c++)
  endif()
  execute_process(COMMAND ${compiler} -x${language} -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search)
  execute_process(COMMAND ${compiler} -print-file-name=include
    OUTPUT_VARIABLE own OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${own}" own)
  string(REGEX MATCH "search starts here:\n(.*)\nEnd of search list" found "${search}")
  string(REPLACE "\n" ";" folders "${CMAKE_MATCH_1}")
  set(options -nostdinc)
  foreach(folder IN LISTS folders)
    string(STRIP "${folder}" folder)
    file(REAL_PATH "${folder}" real)
    if(real MATCHES "/c\\+\\+/" OR real STREQUAL own)
      list(APPEND options -isystem${real})
    endif()
  endforeach()
  # Joined, as CMake drops a repeated option ("-isystem") with its argument left alone.
  list(APPEND options -isystem${RATECALC_SYSROOT}/usr/include/${RATECALC_SYSROOT_TRIPLET}
    -isystem${RATECALC_SYSROOT}/usr/include)
  foreach(option IN LISTS options)
    add_compile_options($<$<COMPILE_LANGUAGE:${lang}>:${option}>)
  endforeach()
endfunction()

ratecalc_sysroot_includes(CXX ${CMAKE_CXX_COMPILER})
ratecalc_sysroot_includes(C ${CMAKE_C_COMPILER})
# The program has one thread. Thread-safe guards of static objects would link libstdc++ 12's
# guard.o, which reads glibc 2.32's __libc_single_threaded, and with it the exception runtime and
# GCC 12's unwinder, which calls glibc 2.35's _dl_find_object: neither is in Debian 11.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)
# The root's start-up files and C library come before the compiler's: -B and -L are searched
# first, and the linker looks for the libraries that libc.so names inside --sysroot.
add_link_options(--sysroot=${RATECALC_SYSROOT} -B${RATECALC_SYSROOT}/usr/lib/${RATECALC_SYSROOT_TRIPLET}/
  -L${RATECALC_SYSROOT}/usr/lib/${RATECALC_SYSROOT_TRIPLET}
  -L${RATECALC_SYSROOT}/lib/${RATECALC_SYSROOT_TRIPLET} -static-libstdc++ -static-libgcc)
