// Runs ratecalc's WebAssembly module, or the same program as JavaScript (the page's fallback,
// a .js file), through the page's own runtime (web/runtime.js), with this process's standard
// streams. Usage: node page_runtime.js RATECALC.wasm|RATECALC.js
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { Run } = require(path.join(__dirname, "..", "..", "web", "runtime.js"));

// Writes every byte, waiting out EAGAIN: reading standard input leaves a terminal that it
// shares with standard output non-blocking.
function writeAll(fd, bytes) {
    for (let done = 0; done < bytes.length; ) {
        try {
            done += fs.writeSync(fd, bytes, done);
        } catch (error) {
            if (error.code !== "EAGAIN") {
                throw error;
            }
            Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1);
        }
    }
}

async function main() {
    const file = process.argv[2];
    const module = file.endsWith(".js")
        ? require(path.resolve(file))
        : await WebAssembly.compile(fs.readFileSync(file));
    const run = new Run(module, {
        onOutput: (bytes) => writeAll(1, bytes),
        onError: (bytes) => writeAll(2, bytes),
    });
    process.stdin.on("data", (chunk) => run.send(new Uint8Array(chunk)));
    process.stdin.on("end", () => run.end());
    const status = await run.start();
    process.stdin.destroy();
    process.exitCode = status;
}

main();
