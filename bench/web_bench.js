// The page's figures: its size, the time from navigation to the first prompt in headless
// Chromium, and 10^6 passes through the page's runtime under Node against the native program.
// Usage: node web_bench.js NATIVE_BUILD_DIR WEB_BUILD_DIR
"use strict";

const { execFileSync, spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { launchChromium } = require("../tests/web/chromium.js");

const [nativeBuild, webBuild] = process.argv.slice(2);
const page = path.resolve(webBuild, "ratecalc.html");
const TARGETS = { size: 256000, gzipped: 100000, firstPromptMs: 100, passesRatio: 3 };
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let missed = 0;

function report(name, value, target, unit) {
    const met = value <= target;
    missed += met ? 0 : 1;
    console.log(`${name.padEnd(44)} ${value.toFixed(unit === "bytes" ? 0 : 2).padStart(10)} ` +
        `${unit.padEnd(5)} target <= ${target} ${met ? "met" : "MISSED"}`);
}

// Notes when the first prompt is on the screen, in milliseconds since navigation began.
// Injected through the browser's own channel before the page runs, so the page needs no hook.
function notePrompt() {
    new MutationObserver((changes, observer) => {
        const screen = document.getElementById("screen");
        if (screen && screen.textContent.endsWith("Please input part : ")) {
            globalThis.firstPromptAt = performance.now();
            observer.disconnect();
        }
    }).observe(document, { childList: true, subtree: true, characterData: true });
}

// The same measure on a page that only writes the prompt: what the browser itself takes.
const emptyPage = path.join(os.tmpdir(), `ratecalc-empty-${process.pid}.html`);
fs.writeFileSync(emptyPage, '<!doctype html><meta charset="utf-8"><title>empty</title>' +
    '<pre id="screen"></pre><script>document.getElementById("screen").textContent = ' +
    '"Please input part : ";</script>');

async function load(tab, file = page) {
    await tab.goto(`file://${file}`);
    await tab.waitForFunction(() => globalThis.firstPromptAt !== undefined);
    return tab.evaluate(() => globalThis.firstPromptAt);
}

// Median times to the first prompt: loads in one tab, as a student opens the page again, and
// loads each in a new browser context, which adds starting a renderer process.
async function firstPrompt(loads) {
    const browser = await launchChromium();
    const context = await browser.newContext();
    const tab = await context.newPage();
    await tab.addInitScript(notePrompt);
    // The first load warms the disk cache; it is not counted.
    await load(tab);
    const sameTab = [];
    for (let i = 0; i < loads; i++) {
        sameTab.push(await load(tab));
    }
    const empty = [];
    for (let i = 0; i < loads; i++) {
        empty.push(await load(tab, emptyPage));
    }
    fs.rmSync(emptyPage);
    await context.close();
    const fresh = [];
    for (let i = 0; i < loads; i++) {
        const own = await browser.newContext();
        const ownTab = await own.newPage();
        await ownTab.addInitScript(notePrompt);
        fresh.push(await load(ownTab));
        await own.close();
    }
    await browser.close();
    return { sameTab: median(sameTab), empty: median(empty), fresh: median(fresh) };
}

function timedRun(command, args, input) {
    const started = process.hrtime.bigint();
    const done = spawnSync(command, args, {
        input, maxBuffer: 1 << 30, stdio: ["pipe", "pipe", "inherit"],
    });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    if (done.status !== 0) {
        throw new Error(`${command} exited with ${done.status}`);
    }
    return { seconds, digest: crypto.createHash("sha256").update(done.stdout).digest("hex") };
}

async function main() {
    const html = fs.readFileSync(page);
    report("page size", html.length, TARGETS.size, "bytes");
    report("page size, gzipped (-9)", zlib.gzipSync(html, { level: 9 }).length, TARGETS.gzipped,
        "bytes");
    const prompt = await firstPrompt(20);
    report("navigation to first prompt, median of 20", prompt.sameTab, TARGETS.firstPromptMs,
        "ms");
    console.log(`  an empty page that only writes the prompt, in the same tab: ` +
        `${prompt.empty.toFixed(1)} ms; the page's own share: ` +
        `${(prompt.sameTab - prompt.empty).toFixed(1)} ms`);
    console.log(`  each load in a new context, with a new renderer process: ` +
        `${prompt.fresh.toFixed(1)} ms`);

    const session = execFileSync(path.join(nativeBuild, "bench", "make_session"),
        ["1000000", "42"], { maxBuffer: 1 << 30 });
    const native = [];
    const web = [];
    for (let i = 0; i < 3; i++) {
        native.push(timedRun(path.join(nativeBuild, "ratecalc"), [], session));
        web.push(timedRun("node", [path.join(__dirname, "..", "tests", "web", "page_runtime.js"),
            path.join(webBuild, "ratecalc-page.wasm")], session));
    }
    if (web.some((run) => run.digest !== native[0].digest)) {
        console.log("OUTPUT CHECK FAILED: the page's runtime and the native program differ");
        process.exitCode = 1;
        return;
    }
    const nativeSeconds = median(native.map((run) => run.seconds));
    const webSeconds = median(web.map((run) => run.seconds));
    console.log(`10^6 passes, median of 3: native ${(nativeSeconds * 1e3).toFixed(0)} ms, ` +
        `page runtime under Node ${(webSeconds * 1e3).toFixed(0)} ms (same output)`);
    report("10^6 passes, page runtime / native", webSeconds / nativeSeconds, TARGETS.passesRatio,
        "x");
    process.exitCode = missed ? 1 : 0;
}

main();
