# The page: the program with asyncify, so that a read suspends the module while the page waits
# for the user, then ratecalc.html with that module, its runtime and its styles inline.
find_program(RATECALC_WASM_OPT wasm-opt REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Only the calls that are on the stack while fd_read waits are instrumented; every other
# function stays as fast and small as it was.
set(RATECALC_READ_PATH
  _start __main_void __original_main
  "ratecalc::run_dialogue*" "ratecalc::(anonymous namespace)::ask_real*"
  "ratecalc::Reader::*" "ratecalc::StandardInput::read*" __wasi_fd_read)
list(JOIN RATECALC_READ_PATH "," read_path)

set(RATECALC_PAGE_WASM ${CMAKE_BINARY_DIR}/ratecalc-page.wasm)
add_custom_command(OUTPUT ${RATECALC_PAGE_WASM}
  COMMAND ${RATECALC_WASM_OPT} $<TARGET_FILE:ratecalc> --asyncify
    --pass-arg=asyncify-imports@wasi_snapshot_preview1.fd_read
    --pass-arg=asyncify-onlylist@${read_path}
    -O2 --strip-debug --strip-producers --strip-target-features -o ${RATECALC_PAGE_WASM}
  DEPENDS ratecalc
  COMMENT "Adding asyncify to the read path"
  VERBATIM)

# The same module as plain JavaScript, for the hosted site to run where a browser has no
# WebAssembly (Lockdown Mode, an engine without its JIT) or an older one. wasm2js is told the
# module's one feature past the first version of WebAssembly, bulk memory; a module that needs
# more fails here and in the wasm_features test.
find_program(RATECALC_WASM2JS wasm2js REQUIRED)
set(RATECALC_PAGE_JS ${CMAKE_BINARY_DIR}/ratecalc-page.js)
add_custom_command(OUTPUT ${RATECALC_PAGE_JS}
  COMMAND ${RATECALC_WASM2JS} --enable-bulk-memory ${RATECALC_PAGE_WASM} -O2
    -o ${CMAKE_BINARY_DIR}/ratecalc-page.wasm2js.mjs
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/web/wrap_wasm2js.py
    ${CMAKE_BINARY_DIR}/ratecalc-page.wasm2js.mjs ${RATECALC_PAGE_JS}
  DEPENDS ${RATECALC_PAGE_WASM} ${PROJECT_SOURCE_DIR}/web/wrap_wasm2js.py
  COMMENT "Making the JavaScript build of the module"
  VERBATIM)

# What of wasi-libc and libc++ the module holds, traced from the link map and the compiler's
# dependency files to Debian's packages: the page carries their notices, and the release's
# bill of materials lists them from third-party.json.
set(RATECALC_WEB_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT ${RATECALC_WEB_NOTICES} ${CMAKE_BINARY_DIR}/third-party.json
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/notices.py
    ${CMAKE_BINARY_DIR}/ratecalc.map
    "ratecalc ${PROJECT_VERSION} in the browser: third-party notices"
    ${RATECALC_WEB_NOTICES} ${CMAKE_BINARY_DIR}/third-party.json
    --depfiles ${CMAKE_BINARY_DIR}/CMakeFiles/ratecalc.dir
      ${CMAKE_BINARY_DIR}/CMakeFiles/ratecalc_core.dir
  DEPENDS ratecalc ${PROJECT_SOURCE_DIR}/packaging/notices.py
  COMMENT "Tracing the module's third-party code"
  VERBATIM)

set(web ${PROJECT_SOURCE_DIR}/web)
# Everything build_page.py reads, for both the single page and the site.
set(page_sources ${RATECALC_PAGE_WASM} ${web}/build_page.py ${web}/page.html ${web}/page.css
  ${web}/page.js ${web}/runtime.js ${web}/journal.js ${web}/icon.svg ${RATECALC_WEB_NOTICES}
  ${PROJECT_SOURCE_DIR}/LICENSE)
set(page_licences --licence ${PROJECT_SOURCE_DIR}/LICENSE --notices ${RATECALC_WEB_NOTICES})

set(RATECALC_PAGE ${CMAKE_BINARY_DIR}/ratecalc.html)
add_custom_command(OUTPUT ${RATECALC_PAGE}
  COMMAND ${Python3_EXECUTABLE} ${web}/build_page.py --wasm ${RATECALC_PAGE_WASM}
    --version ${PROJECT_VERSION} --out ${RATECALC_PAGE} ${page_licences}
  DEPENDS ${page_sources}
  COMMENT "Building ratecalc.html"
  VERBATIM)

# The hosted site: the same page as index.html, its manifest, worker and icons. The PNGs are
# drawn from icon.svg here; rsvg-convert writes no time or name into them.
find_program(RATECALC_RSVG_CONVERT rsvg-convert REQUIRED)
set(RATECALC_ICONS_DIR ${CMAKE_BINARY_DIR}/icons)
set(pngs)
foreach(icon "icon-192.png;192" "icon-512.png;512" "apple-touch-icon.png;180")
  list(GET icon 0 name)
  list(GET icon 1 size)
  add_custom_command(OUTPUT ${RATECALC_ICONS_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RATECALC_ICONS_DIR}
    COMMAND ${RATECALC_RSVG_CONVERT} -w ${size} -h ${size} -o ${RATECALC_ICONS_DIR}/${name}
      ${web}/icon.svg
    DEPENDS ${web}/icon.svg
    VERBATIM)
  list(APPEND pngs ${RATECALC_ICONS_DIR}/${name})
endforeach()

set(RATECALC_SITE ${CMAKE_BINARY_DIR}/site)
add_custom_command(OUTPUT ${RATECALC_SITE}/index.html
  COMMAND ${Python3_EXECUTABLE} ${web}/build_page.py --wasm ${RATECALC_PAGE_WASM}
    --version ${PROJECT_VERSION} --site ${RATECALC_SITE} --icons ${RATECALC_ICONS_DIR}
    --js ${RATECALC_PAGE_JS} ${page_licences}
  DEPENDS ${page_sources} ${web}/sw.js ${pngs} ${RATECALC_PAGE_JS}
  COMMENT "Building the hosted site"
  VERBATIM)
add_custom_target(ratecalc_page ALL DEPENDS ${RATECALC_PAGE} ${RATECALC_SITE}/index.html)
