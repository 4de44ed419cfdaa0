// Every script the page and the site hand a browser parses as ES2017, the language of the oldest
// browsers with WebAssembly (Chrome 57, Firefox 52, Safari 11, Edge 16): one newer construct
// and such a browser runs no line of the script, and leaves a blank screen.
// Usage: node script_level_test.js RATECALC.html SITE_DIR
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const acorn = require("acorn");

const [singleFile, siteDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const OLDEST = 2017;
const LEVELS = [5, 2015, 2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025];

// The scripts of a page, by where they stand; the module's base64 is data, not a script.
function inlineScripts(file) {
    const text = fs.readFileSync(file, "utf8");
    const scripts = [];
    for (const match of text.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
        if (!/type="application\/wasm-base64"/.test(match[1])) {
            const line = text.slice(0, match.index).split("\n").length;
            scripts.push([`${path.basename(file)}, the script at line ${line}`, match[2]]);
        }
    }
    return scripts;
}

// The first level that parses the script, with what the one before it stumbled on.
function levelOf(source) {
    let refusal = null;
    for (const ecmaVersion of LEVELS) {
        try {
            acorn.parse(source, { ecmaVersion, sourceType: "script" });
            return { level: ecmaVersion, refusal };
        } catch (error) {
            refusal = `${error.message} in ES${ecmaVersion}: ` +
                JSON.stringify(source.split("\n")[error.loc.line - 1].trim().slice(0, 80));
        }
    }
    return { level: null, refusal };
}

const SCRIPTS = [
    ...inlineScripts(singleFile),
    ...inlineScripts(path.join(siteDir, "index.html")),
    ["sw.js", fs.readFileSync(path.join(siteDir, "sw.js"), "utf8")],
    ["ratecalc.js", fs.readFileSync(path.join(siteDir, "ratecalc.js"), "utf8")],
];

test(`every script parses as ES${OLDEST}`, (t) => {
    // Both pages carry their journal and their program: four inline scripts in all.
    assert.equal(SCRIPTS.length, 6, SCRIPTS.map(([where]) => where).join("; "));
    const late = [];
    for (const [where, source] of SCRIPTS) {
        const { level, refusal } = levelOf(source);
        t.diagnostic(`${where}: ES${level}`);
        if (level === null || level > OLDEST) {
            late.push(`${where} needs ES${level}: ${refusal}`);
        }
    }
    assert.deepEqual(late, []);
});
