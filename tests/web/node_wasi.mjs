// Runs a wasm32-wasi program under Node's own WASI, with this process's streams and arguments.
// Usage: node node_wasi.mjs PROGRAM.wasm [ARGS...]; exits with the program's status.
import { readFile } from "node:fs/promises";
import process from "node:process";
import { WASI } from "node:wasi";

const [program, ...args] = process.argv.slice(2);
const wasi = new WASI({
    version: "preview1",
    args: [program, ...args],
    env: {},
    // GoogleTest looks at its working directory; nothing else is opened.
    preopens: { ".": "." },
    returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
