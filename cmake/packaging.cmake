# Installation: the program, its manual, README and licence, laid out for each package.
# `make package` stages each build with `cmake --install` and packages/release.py writes the
# .debs (RATECALC_DEB builds, linked dynamically), the Linux tarball (the static build) and the
# Windows zip and installer (the MinGW-w64 build) from those trees, reproducibly.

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

  # The control file's architecture, size and dependencies are the release script's.
  configure_file(packaging/debian/control.in control @ONLY)

  install(TARGETS ratecalc RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ratecalc.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    README.md DESTINATION share/doc/ratecalc)
  install(FILES packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
    RENAME ratecalc)
else()
  install(TARGETS ratecalc RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ratecalc.1 DESTINATION share/man/man1)
  install(FILES README.md LICENSE DESTINATION share/doc/ratecalc)
endif()
