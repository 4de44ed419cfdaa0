# Builds the program against a Debian root that packaging/sysroot.py makes (RATECALC_SYSROOT).
# A root with the C library alone (Debian 11's, for amd64 and arm64): the program runs on that
# release and on every later one; the C++ library and GCC's runtime are the compiler's own,
# linked in statically, as the old release has older ones, and the C library alone is loaded at
# run time, from the machine that runs the program. A root that also holds GCC's C++ library
# and runtime, of the compiler's own version (Debian 12's armel port, for the static armhf
# program): every header and library comes from the root, so that Debian's fixes to any of them
# reach the program with the root's next pin.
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

string(REGEX MATCH "^[0-9]+" RATECALC_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
set(RATECALC_SYSROOT_GCC ${RATECALC_SYSROOT}/usr/lib/gcc/${RATECALC_SYSROOT_TRIPLET}/${RATECALC_GCC_MAJOR})
# A root with another GCC's C++ library cannot be used with this compiler, and must not be
# passed over for the compiler's own copies.
file(GLOB root_cxx_libraries ${RATECALC_SYSROOT}/usr/lib/gcc/${RATECALC_SYSROOT_TRIPLET}/*/libstdc++.a)
if(root_cxx_libraries AND NOT EXISTS "${RATECALC_SYSROOT_GCC}/libstdc++.a")
  message(FATAL_ERROR "${RATECALC_SYSROOT} holds ${root_cxx_libraries}, not GCC ${RATECALC_GCC_MAJOR}'s, the compiler's: make the root with this compiler's version")
endif()
if(EXISTS "${RATECALC_SYSROOT_GCC}/libstdc++.a")
  # The root's C++ headers, GCC's own headers and the C library's, in the order the compiler
  # would search its own; and its start-up files and libraries before the compiler's.
  set(root_includes ${RATECALC_SYSROOT}/usr/include/c++/${RATECALC_GCC_MAJOR}
    ${RATECALC_SYSROOT}/usr/include/${RATECALC_SYSROOT_TRIPLET}/c++/${RATECALC_GCC_MAJOR}
    ${RATECALC_SYSROOT}/usr/include/c++/${RATECALC_GCC_MAJOR}/backward
    ${RATECALC_SYSROOT_GCC}/include ${RATECALC_SYSROOT}/usr/include/${RATECALC_SYSROOT_TRIPLET}
    ${RATECALC_SYSROOT}/usr/include)
  add_compile_options(-nostdinc)
  foreach(folder IN LISTS root_includes)
    if(NOT IS_DIRECTORY "${folder}")
      message(FATAL_ERROR "${RATECALC_SYSROOT} has no ${folder}: not a root with GCC ${RATECALC_GCC_MAJOR}'s C++ library")
    endif()
    add_compile_options(-isystem${folder})
  endforeach()
  add_link_options(--sysroot=${RATECALC_SYSROOT} -B${RATECALC_SYSROOT_GCC}/
    -B${RATECALC_SYSROOT}/usr/lib/${RATECALC_SYSROOT_TRIPLET}/ -L${RATECALC_SYSROOT_GCC}
    -L${RATECALC_SYSROOT}/usr/lib/${RATECALC_SYSROOT_TRIPLET}
    -L${RATECALC_SYSROOT}/lib/${RATECALC_SYSROOT_TRIPLET})
  return()
endif()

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
