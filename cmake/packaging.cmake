# Installation and packages: the program, its manual, README and licence.
# CPack builds the .deb from a dynamically linked build (RATECALC_DEB), the Linux tarball from
# the static one and the Windows zip from the MinGW-w64 one; `make package` runs all three.

set(RATECALC_MAINTAINER "ratecalc authors <ratecalc@example.org>")

# The manual carries the version, and its example session is a transcript fixture, so it
# cannot drift from what the program writes.
set(example ${CMAKE_CURRENT_SOURCE_DIR}/tests/transcripts/manual_example)
file(STRINGS ${example}.in EXAMPLE_INPUT LIMIT_COUNT 1)
file(READ ${example}.out text)
string(REPLACE "\\" "\\e" text "${text}")
string(REPLACE "-" "\\-" text "${text}")
# \& keeps a line that starts with a full stop or a quote from being read as a request.
string(REPLACE "\n" "\n\\&" EXAMPLE_OUTPUT "\\&${text}")
configure_file(doc/ratecalc.1 ratecalc.1 @ONLY)
# README and LICENSE are read here too (the Windows copies, the Debian copyright file).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${example}.in ${example}.out
  ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

option(RATECALC_DEB "Install as the Debian package lays it out, under /usr" OFF)
set(CPACK_PACKAGE_NAME ratecalc)
set(CPACK_PACKAGE_VENDOR "the ratecalc authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rate of a chemical change, for chemistry classes")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS ratecalc RUNTIME DESTINATION .)
  # Notepad and the other Windows editors expect CR LF.
  foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${from} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${to} "${text}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${to} DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ratecalc-${PROJECT_VERSION}-win64)
elseif(RATECALC_DEB)
  find_program(GZIP gzip REQUIRED)
  # Debian wants the manual and the changelog compressed, reproducibly (no name or time).
  configure_file(packaging/debian/changelog changelog @ONLY)
  foreach(name ratecalc.1 changelog)
    add_custom_command(OUTPUT ${name}.gz
      COMMAND ${GZIP} -9nc ${name} > ${name}.gz
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endforeach()
  add_custom_target(debian_docs ALL DEPENDS ratecalc.1.gz changelog.gz)
  # The machine-readable copyright file quotes the licence from LICENSE.
  file(READ LICENSE text)
  string(REGEX REPLACE "^.*(Permission is hereby)" "\\1" text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " LICENSE_TEXT " ${text}")
  configure_file(packaging/debian/copyright.in copyright @ONLY)

  install(TARGETS ratecalc RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ratecalc.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    README.md DESTINATION share/doc/ratecalc)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RATECALC_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack puts the summary on the first line itself; this is the extended description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ratecalc asks at the console for a concentration, a time and, for the second
kind of change, the moles of a substance, and prints the rate of the change
with two decimals: R = c / t, or R = -c / (t * nx). It is written for
classrooms: every prompt is fixed, answers can be typed ahead or piped in, and
every printed digit is exact and the same on every platform checked.")
else()
  install(TARGETS ratecalc RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ratecalc.1 DESTINATION share/man/man1)
  install(FILES README.md LICENSE DESTINATION share/doc/ratecalc)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ratecalc-${PROJECT_VERSION}-linux-x86_64)
endif()
include(CPack)
