#!/usr/bin/env python3
"""Turns wasm2js's output, an ES module that imports WASI from a module of that name, into a
classic script for the page: one global, RatecalcJs, a function that takes the WASI calls (fd_read,
fd_write, fd_close, fd_seek, proc_exit) and returns the program's exports, as an instance of
the WebAssembly module would (memory, _start and asyncify's calls). It is the same program,
for browsers that cannot run WebAssembly.

  wrap_wasm2js.py WASM2JS_OUTPUT OUT.js

Fails when the input is not in the shape wasm2js writes, rather than wrap something else."""

import pathlib
import re
import sys


def wrap(text):
    imports = re.findall(r"^import \{ (\w+) \} from 'wasi_snapshot_preview1';\n", text, re.M)
    body = re.sub(r"^import \{ \w+ \} from 'wasi_snapshot_preview1';\n", "", text, flags=re.M)
    cut = body.find("\nvar retasmFunc = asmFunc(")
    if not imports or cut < 0 or "function asmFunc(" not in body:
        sys.exit("wrap_wasm2js.py: not the output of wasm2js that this script knows")
    return ("// ratecalc as plain JavaScript, made from its WebAssembly module by Binaryen's wasm2js,\n"
            "// for browsers that cannot run WebAssembly. It needs: %s.\n"
            "var RatecalcJs = (function () {\n%s\nreturn asmFunc;\n})();\n"
            "if (typeof module === \"object\" && module.exports) {\n"
            "    module.exports = RatecalcJs;\n}\n") % (", ".join(imports), body[:cut])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pathlib.Path(sys.argv[2]).write_text(wrap(pathlib.Path(sys.argv[1]).read_text()))


if __name__ == "__main__":
    main()
