// The page's runtime under Node: input handed over in pieces of any size reaches the program
// whole and once. Usage: node runtime_test.js RATECALC.wasm
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { Run } = require(path.join(__dirname, "..", "..", "web", "runtime.js"));

const modulePromise = WebAssembly.compile(fs.readFileSync(process.argv[2]));

// Runs the program on `input`, handed to send() in pieces of `piece` bytes, each once the
// program waits for more; returns what it wrote.
async function play(input, piece) {
    const chunks = [];
    const bytes = new TextEncoder().encode(input);
    let at = 0;
    const run = new Run(await modulePromise, {
        onOutput: (data) => chunks.push(Buffer.from(data)),
        onRead: () => {
            // Fed from a later task, as a person or a paste would feed it.
            setTimeout(() => {
                if (at < bytes.length) {
                    run.send(bytes.subarray(at, at + piece));
                    at += piece;
                } else {
                    run.end();
                }
            }, 0);
        },
    });
    assert.equal(await run.start(), 0);
    return Buffer.concat(chunks).toString("latin1");
}

// Well past the program's 64 KiB read buffer, so one piece takes several reads.
const passes = 25000;
const session = "1 10 4 y\n".repeat(passes - 1) + "1 10 4 n\n";

test("one piece larger than a read reaches the program whole and once", async () => {
    assert.ok(session.length > 3 * 65536);
    const whole = await play(session, session.length);
    assert.equal(whole.split("output R = c/t is 2.50 ").length - 1, passes);
    assert.equal(whole, await play(session, 100));
    assert.ok(whole.endsWith("\n\tContinue(Y) or Exit(N)? : "));
});
