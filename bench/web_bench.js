// The page's figures: its size, the time from navigation to the first prompt in headless
// Chromium, then in Chromium, Firefox ESR and WebKit alike, the hosted page with the module and
// with its JavaScript build, and in the installed app offline, and 10^6 passes through the
// page's runtime under Node against the native program.
// Usage: node web_bench.js NATIVE_BUILD_DIR WEB_BUILD_DIR
"use strict";

const { execFileSync, spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { launchChromium, launchChromiumWithProfile } = require("../tests/web/chromium.js");
const { ENGINES } = require("../tests/web/engines.js");
const { startServer, stopServer } = require("../tests/web/static_server.js");

const [nativeBuild, webBuild] = process.argv.slice(2);
const page = path.resolve(webBuild, "ratecalc.html");
const TARGETS = { size: 256000, gzipped: 100000, firstPromptMs: 100, ownShareMs: 20,
    passesRatio: 3 };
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
    '"Please input part : "; performance.mark("ratecalc-first-prompt");</script>');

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

// The same measure in every engine through the tests' one interface, which cannot inject a
// script before the page runs in WebKit: the page marks the moment it first waits for its
// user ("ratecalc-first-prompt"), and the empty page marks its prompt the same way.
async function promptInEngine(engine, url, loads) {
    const browser = await engine.launch();
    const version = await engine.version(browser);
    const tab = await engine.open(browser, url, { bare: true });
    const markedAt = async (target) => {
        await tab.goto(target);
        return tab.evaluate(() => new Promise((resolve) => {
            const poll = () => {
                const mark = performance.getEntriesByName("ratecalc-first-prompt")[0];
                if (mark) {
                    resolve(mark.startTime);
                } else {
                    setTimeout(poll, 5);
                }
            };
            poll();
        }));
    };
    // A navigation's time includes leaving the page before, so each counted load follows a
    // load of the same page. The page and the empty page take turns, so that whatever else
    // the machine is doing weighs on both alike; the share is the median of the differences
    // within each turn.
    const afterItself = async (target) => {
        await markedAt(target);
        return markedAt(target);
    };
    const page = [];
    const empty = [];
    for (let i = 0; i < loads; i++) {
        page.push(await afterItself(url));
        empty.push(await afterItself(`file://${emptyPage}`));
    }
    await tab.close();
    await browser.close();
    return { version, page: median(page), empty: median(empty),
        share: median(page.map((time, i) => time - empty[i])) };
}

// The installed app, started again and again with the network off: every file from the
// worker's cache. Measured as above, in Chromium with a profile on disk.
async function offlinePrompt(loads) {
    const served = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-bench-site-"));
    fs.cpSync(path.join(webBuild, "site"), served, { recursive: true });
    const server = await startServer(served);
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-bench-profile-"));
    const context = await launchChromiumWithProfile(profile);
    const tab = context.pages()[0] || (await context.newPage());
    await tab.goto(`http://127.0.0.1:${server.port}/`);
    await tab.evaluate(() => navigator.serviceWorker.ready);
    await stopServer(server);
    await context.setOffline(true);
    const all = [];
    for (let i = 0; i <= loads; i++) {
        await tab.reload();
        all.push(await tab.evaluate(() =>
            navigator.serviceWorker.controller
                ? performance.getEntriesByName("ratecalc-first-prompt")[0].startTime
                : NaN));
    }
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(served, { recursive: true, force: true });
    // The first reload settles the worker; it is not counted.
    return median(all.slice(1));
}

// The hosted page's first prompt over http, in a tab of Chromium started with `args`: with
// the module, and started with --js-flags=--jitless, where it runs the JavaScript build.
async function hostedPrompt(args, loads) {
    const server = await startServer(path.resolve(webBuild, "site"));
    const browser = await launchChromium(args);
    const tab = await (await browser.newContext()).newPage();
    await tab.addInitScript(notePrompt);
    const url = `http://127.0.0.1:${server.port}/index.html`;
    const times = [];
    for (let i = 0; i <= loads; i++) {
        await tab.goto(url);
        await tab.waitForFunction(() => globalThis.firstPromptAt !== undefined);
        times.push(await tab.evaluate(() => globalThis.firstPromptAt));
    }
    const javascript = await tab.evaluate(() => typeof window.RatecalcJs === "function");
    await browser.close();
    await stopServer(server);
    // The first load fills the browser's caches; it is not counted.
    return { ms: median(times.slice(1)), javascript };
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

    // The page's own share, above the empty page, in each engine: 40 turns in one tab, as the
    // median of 20 moved by several milliseconds from one run to the next.
    for (const [name, engine] of Object.entries(ENGINES)) {
        const times = await promptInEngine(engine, `file://${page}`, 40);
        console.log(`${times.version}: first prompt ${times.page.toFixed(1)} ms, empty page ` +
            `${times.empty.toFixed(1)} ms`);
        report(`${name}: the page's own share`, times.share, TARGETS.ownShareMs, "ms");
    }
    // No target of its own: a browser without WebAssembly has no faster way to run it.
    const script = fs.readFileSync(path.resolve(webBuild, "site", "ratecalc.js"));
    console.log(`JavaScript build (site/ratecalc.js): ${script.length} bytes, ` +
        `${zlib.gzipSync(script, { level: 9 }).length} gzipped`);
    const withModule = await hostedPrompt([], 20);
    const withScript = await hostedPrompt(["--js-flags=--jitless"], 20);
    if (withModule.javascript || !withScript.javascript) {
        console.log("CHECK FAILED: the hosted page ran the wrong build");
        process.exitCode = 1;
        return;
    }
    console.log(`hosted page over http, first prompt (Chromium, median of 20): module ` +
        `${withModule.ms.toFixed(1)} ms; JavaScript build (--jitless) ${withScript.ms.toFixed(1)} ms`);
    // No target of its own: starting the worker is the browser's, and it comes before any of
    // the page's work.
    console.log(`installed app offline, first prompt (Chromium, median of 20): ` +
        `${(await offlinePrompt(20)).toFixed(1)} ms`);

    fs.rmSync(emptyPage);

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
