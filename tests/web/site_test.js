// The page in each engine, as people meet it: the single file and the hosted site's index.html,
// each from file:// and from http://127.0.0.1, with a person's session typed into it; then the
// hosted site as an installed web app in Chromium (installable, offline, updated), on a phone,
// and in a browser without WebAssembly.
// Usage: node site_test.js RATECALC.html SITE_DIR PAGE_WASM ICONS_DIR VERSION
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test, before, after } = require("node:test");
const { launchChromium, launchChromiumWithProfile } = require("./chromium.js");
const { ENGINES, startDisplay } = require("./engines.js");
const { startServer, stopServer } = require("./static_server.js");

const [singleFile, siteDir, pageWasm, iconsDir, version] = process.argv.slice(2).map((arg, i) =>
    i < 4 ? path.resolve(arg) : arg,
);
const transcripts = path.join(__dirname, "..", "transcripts");
const fixture = (name) => fs.readFileSync(path.join(transcripts, name), "latin1");
const WAIT_MS = 15000;
const ENDED = "ratecalc has ended (exit status 0).";

// The served folder: the single file beside the site, as a teacher might put both up.
const served = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-served-"));
fs.copyFileSync(singleFile, path.join(served, "ratecalc.html"));
fs.cpSync(siteDir, path.join(served, "site"), { recursive: true });

let server;
before(async () => {
    server = await startServer(served);
});
after(async () => {
    await stopServer(server);
    fs.rmSync(served, { recursive: true, force: true });
});

const PAGES = [
    ["single file", "ratecalc.html"],
    ["hosted site", "site/index.html"],
];
const urlOf = (scheme, file) =>
    scheme === "file"
        ? `file://${path.join(served, file)}`
        : `http://127.0.0.1:${server.port}/${file}`;

// In-page helpers, the same in every engine.
const programOutput = () =>
    [...document.querySelectorAll("#screen .out")].map((span) => span.textContent).join("");
const waiting = () => document.getElementById("screen").getAttribute("aria-busy") === "false";
const ended = () => document.getElementById("status").textContent;

async function waitForRead(page) {
    await page.waitFor(waiting, null, WAIT_MS);
    return page.evaluate(programOutput);
}

async function waitForEnd(page) {
    await page.waitFor(() => document.getElementById("status").textContent !== "", null, WAIT_MS);
    return page.evaluate(ended);
}

// A line is sent once the input is cleared: some engines return from a key press before
// the page has seen it.
async function typeLine(page, text) {
    await page.type(text);
    await page.press("Enter");
    await page.waitFor(() => document.getElementById("line").value === "", null, WAIT_MS);
}

async function newRun(page) {
    const focus = await page.evaluate(() => [document.activeElement.id, document.hasFocus()]);
    assert.deepEqual(focus, ["new-run", true], "the New run button has the focus");
    await page.press("Enter");
    await page.waitFor(() => document.getElementById("status").textContent === "", null, WAIT_MS);
    await waitForRead(page);
}

// One person's visit: a whole typed session, then new runs that end by an unreadable number
// and Ctrl-D, and by End input; the transcript saved is the screen.
async function visit(page) {
    const expected = fixture("hard_sessions.out");
    const lines = fixture("hard_sessions.in").split("\n").filter((line) => line !== "");
    for (const line of lines) {
        const shown = await waitForRead(page);
        if (!expected.startsWith(shown)) {
            let at = 0;
            while (shown[at] === expected[at]) {
                at++;
            }
            assert.fail(`before ${JSON.stringify(line)} the output leaves the fixture at ` +
                `${JSON.stringify(shown.slice(at - 80, at + 40))}, not ` +
                `${JSON.stringify(expected.slice(at - 80, at + 40))}`);
        }
        await typeLine(page, line);
    }
    assert.equal(await waitForEnd(page), ENDED);
    assert.equal(await page.evaluate(programOutput), expected);
    // The session is longer than the screen, and its end is in view (the page scrolls before
    // the next frame is drawn, so one may pass first).
    await page.waitFor(() => {
        const screen = document.getElementById("screen");
        return screen.scrollHeight > screen.clientHeight &&
            screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 1;
    }, null, WAIT_MS).catch(async () => {
        const scroll = await page.evaluate(() => {
            const screen = document.getElementById("screen");
            return [screen.scrollTop, screen.clientHeight, screen.scrollHeight];
        });
        assert.fail(`the session's end is not in view: scrolled to ${scroll[0]} of ` +
            `${scroll[2]} px, ${scroll[1]} px shown`);
    });
    // The typed-ahead line's prompts and result follow its echo on one screen line.
    assert.ok((await page.evaluate(() => document.getElementById("screen").textContent)).includes(
        "\tPlease input part : 1 0.05 10 y\ninput c = input t = output R = c/t is 0.00 \n"));

    // New run from the keyboard: its button has the focus.
    await newRun(page);
    await typeLine(page, "1 abc 10");
    const asked = await waitForRead(page);
    assert.ok(asked.endsWith("input c = \tPlease type a number.\ninput c = input t = "), asked);
    await page.press("Control+D");
    assert.equal(await waitForEnd(page), ENDED);
    assert.ok((await page.evaluate(programOutput)).endsWith("input t = \n"));

    await newRun(page);
    await typeLine(page, "2 2");
    await waitForRead(page);
    await page.click("#end-input");
    assert.equal(await waitForEnd(page), ENDED);
    assert.ok((await page.evaluate(programOutput)).endsWith("input nx = input c = \n"));

    // The transcript is handed to the download as a Blob: it is read there, as saved.
    await page.evaluate(() => {
        const original = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
            blob.text().then((text) => {
                window.savedTranscript = text;
            });
            return original.call(URL, blob);
        };
    });
    await page.click("#save");
    await page.waitFor(() => typeof window.savedTranscript === "string", null, WAIT_MS);
    assert.equal(
        await page.evaluate(() => window.savedTranscript),
        await page.evaluate(() => document.getElementById("screen").textContent),
    );
}

for (const [engineName, engine] of Object.entries(ENGINES)) {
    test(`${engineName}: both pages, from file:// and http://, a whole visit`, async (t) => {
        const browser = await engine.launch();
        t.diagnostic(await engine.version(browser));
        try {
            for (const scheme of ["file", "http"]) {
                for (const [pageName, file] of PAGES) {
                    const page = await engine.open(browser, urlOf(scheme, file));
                    try {
                        t.diagnostic(`${pageName} from ${scheme}`);
                        await visit(page);
                        // Late problems, such as a refused icon, have had the whole visit to
                        // show.
                        assert.deepEqual(await page.problemsFound(), [],
                            `${pageName} from ${scheme}`);
                    } finally {
                        await page.close();
                    }
                }
            }
        } finally {
            await browser.close();
        }
        const stray = server.requests.filter((line) => /favicon/.test(line));
        assert.deepEqual(stray, [], "no browser asks for /favicon.ico");
    });
}

// A copy of the served single file and site with the page's policy as an older browser reads
// it: Chrome before 97 and Safari 15 know no 'wasm-unsafe-eval', and so read the policy
// without it. Resolves to the folder's name in the served folder.
function servedAsRead(folder) {
    const copy = path.join(served, folder);
    fs.mkdirSync(copy);
    fs.copyFileSync(path.join(served, "ratecalc.html"), path.join(copy, "ratecalc.html"));
    fs.cpSync(path.join(served, "site"), path.join(copy, "site"), { recursive: true });
    for (const page of ["ratecalc.html", path.join("site", "index.html")]) {
        const file = path.join(copy, page);
        const text = fs.readFileSync(file, "utf8");
        const policy = /<meta http-equiv="Content-Security-Policy" content="[^"]*">/.exec(text)[0];
        assert.ok(policy.includes(" 'wasm-unsafe-eval'"), policy);
        fs.writeFileSync(file, text.replace(policy, policy.replace(" 'wasm-unsafe-eval'", "")));
    }
    return folder;
}

// The oldest browser of each engine that the README names, given the policy as it reads it:
// where it refuses WebAssembly, the hosted site runs the JavaScript build and the single file
// says why it cannot run; no refusal the page expected shows as a problem. Firefox before 102
// applies no policy to WebAssembly at all, as ESR does under the policy as written.
for (const [engineName, oldest, strip, runs] of [
    ["webkit", "Safari 15", true, "function"],
    ["chromium", "Chrome 75 to 96", true, "function"],
    ["firefox", "Firefox 79 to 101", false, "undefined"],
]) {
    test(`${engineName} as ${oldest} reads the page's policy: the site runs ${runs === "function"
        ? "the JavaScript build" : "the module"}`, async () => {
        const folder = strip ? servedAsRead(`as-${engineName}`) : ".";
        const engine = ENGINES[engineName];
        const browser = await engine.launch();
        try {
            const single = await engine.open(browser, urlOf("http", `${folder}/ratecalc.html`));
            await waitForRead(single);
            const screen = await single.evaluate(() => document.getElementById("screen").textContent);
            if (runs === "function") {
                assert.match(screen, /^This browser is too old to run this file: it needs Chrome or Edge 97, Firefox 79 or Safari 16, or newer\. .*runs in this browser as plain JavaScript\.\n$/s);
                assert.deepEqual(await single.evaluate(() => [
                    document.getElementById("line").disabled,
                    document.getElementById("problems").hidden,
                ]), [true, true]);
            } else {
                assert.ok(screen.startsWith(fixture("typed_ahead.out").slice(0, 40)), screen);
            }
            assert.deepEqual(await single.problemsFound(), [], `${oldest}: the single file`);
            await single.close();

            const hosted = await engine.open(browser, urlOf("http", `${folder}/site/index.html`));
            // Typed, with a blank for each tab: Tab moves the focus on the page.
            for (const line of fixture("typed_ahead.in").split("\n").filter((l) => l !== "")) {
                await waitForRead(hosted);
                await typeLine(hosted, line.replace(/\t/g, " "));
            }
            assert.equal(await waitForEnd(hosted), ENDED);
            assert.equal(await hosted.evaluate(programOutput), fixture("typed_ahead.out"));
            assert.equal(await hosted.evaluate(() => typeof window.RatecalcJs), runs, oldest);
            assert.deepEqual(await hosted.evaluate(() => document.getElementById("problems").hidden),
                true, `${oldest}: a problem is shown`);
            assert.deepEqual(await hosted.problemsFound(), [], `${oldest}: the hosted site`);
            if (engineName === "chromium") {
                // Only the page's own check was excused: any other refusal is still shown.
                await hosted.evaluate(() => {
                    try {
                        new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
                    } catch (error) {
                        // Refused, as expected: the journal is what is looked at.
                    }
                });
                await hosted.waitFor(() => !document.getElementById("problems").hidden, null,
                    WAIT_MS);
            }
            await hosted.close();
        } finally {
            await browser.close();
            if (strip) {
                fs.rmSync(path.join(served, folder), { recursive: true, force: true });
            }
        }
    });
}

// Pastes text into the input line as a browser's clipboard would hand it over.
async function paste(page, text) {
    await page.evaluate((pasted) => {
        const data = new DataTransfer();
        data.setData("text/plain", pasted);
        document.getElementById("line").dispatchEvent(
            new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
        );
    }, text);
}

test("chromium: a paste sends its whole lines and leaves the last piece on the input line", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        const page = await ENGINES.chromium.open(browser, urlOf("file", "ratecalc.html"));
        await waitForRead(page);
        await paste(page, "1 10\n4");
        const shown = await waitForRead(page);
        assert.ok(shown.endsWith("input c = input t = "), shown);
        assert.equal(await page.evaluate(() => document.getElementById("line").value), "4");
        await page.press("Enter");
        assert.ok((await waitForRead(page)).includes("output R = c/t is 2.50 "));
        assert.deepEqual(await page.problemsFound(), []);
        await page.close();
    } finally {
        await browser.close();
    }
});

test("chromium as a phone: taps only, legible text that wraps, End input in view", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        for (const file of ["ratecalc.html", "site/index.html"]) {
            const page = await ENGINES.chromium.open(browser, urlOf("http", file), {
                viewport: { width: 360, height: 740 },
                deviceScaleFactor: 3,
                isMobile: true,
                hasTouch: true,
            });
            for (const line of ["2 2 -0.5 10 y", "1 10 4 y", "2 1e20 3e38 1e19"]) {
                await waitForRead(page);
                await page.page.tap("#line");
                await page.type(line);
                await page.page.tap("#line-form button[type=submit]");
            }
            await waitForRead(page);
            // The lines wrap, as a phone-sized terminal's do, at a size that can be read.
            const [sideways, size] = await page.evaluate(() => {
                const screen = document.getElementById("screen");
                const root = document.documentElement;
                return [[root.scrollWidth - root.clientWidth, screen.scrollWidth - screen.clientWidth],
                    parseFloat(getComputedStyle(screen).fontSize)];
            });
            assert.deepEqual(sideways, [0, 0], `${file}: something scrolls sideways`);
            assert.ok(size >= 14, `${file}: the screen's text is ${size} px`);
            const box = await page.page.locator("#end-input").boundingBox();
            assert.ok(box.y >= 0 && box.y + box.height <= 740, `${file}: End input is at ${box.y}`);
            await page.page.tap("#end-input");
            assert.equal(await waitForEnd(page), ENDED);
            assert.deepEqual(await page.problemsFound(), []);
            await page.close();
        }
    } finally {
        await browser.close();
    }
});

test("chromium: the hosted page can send nothing, to its own host or anywhere else", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        const page = await ENGINES.chromium.open(browser, urlOf("http", "site/index.html"));
        await waitForRead(page);
        // From the page's own script context, as code of its own would try it.
        const outcome = await page.evaluate(async () => {
            const refused = [];
            document.addEventListener("securitypolicyviolation",
                (event) => refused.push(`${event.violatedDirective} ${event.blockedURI}`));
            const tries = {};
            for (const url of [new URL("manifest.webmanifest", location.href).href,
                "https://example.org/collect"]) {
                try {
                    await fetch(url, { method: "POST", body: "answers" });
                    tries[url] = "sent";
                } catch {
                    tries[url] = "refused";
                }
            }
            await new Promise((resolve) => setTimeout(resolve, 100));
            return { tries, refused, shown: !document.getElementById("problems").hidden };
        });
        assert.deepEqual(Object.values(outcome.tries), ["refused", "refused"], JSON.stringify(outcome));
        assert.equal(outcome.refused.length, 2, JSON.stringify(outcome));
        assert.ok(outcome.refused.every((r) => r.startsWith("connect-src")), JSON.stringify(outcome));
        assert.ok(outcome.shown, "the refusals are not shown on the page");
        await page.close();
    } finally {
        await browser.close();
    }
});

// From now on, each piece the page's announcer is given goes into window.announced, after
// `first`.
function listenToAnnouncer(page, first = []) {
    return page.evaluate((announced) => {
        window.announced = announced;
        new MutationObserver((changes) => {
            for (const change of changes) {
                window.announced.push(...[...change.addedNodes].map((node) => node.textContent));
            }
        }).observe(document.getElementById("announcer"), { childList: true });
    }, first);
}

// What the page hands a screen reader over a short session: the input's name at the first
// prompt (the first screen), each piece its announcer is given, in order, and New run's name
// and description at the end.
async function announcements(page) {
    await waitForRead(page);
    await listenToAnnouncer(page, [await page.evaluate(
        () => document.getElementById("prompt").textContent)]);
    for (const line of ["2", "4", "0.5", "10", "y", "1 x 1e-3 2", "n"]) {
        await waitForRead(page);
        await typeLine(page, line);
    }
    await waitForEnd(page);
    return page.evaluate(() => [...window.announced,
        document.getElementById("new-run").getAttribute("aria-label"),
        document.getElementById("last-output").textContent]);
}

// A browser with no WebAssembly at all, as Lockdown Mode, a JavaScript engine without its JIT,
// or a school's settings leave it: the single file says why it cannot run, and the hosted site
// runs the same program as JavaScript, with the same digits and the same announcements.
for (const [engineName, how, options] of [
    ["chromium", "started with --js-flags=--jitless", ["--js-flags=--jitless"]],
    ["firefox", "with javascript.options.wasm false", { "javascript.options.wasm": false }],
]) {
    test(`${engineName} without WebAssembly (${how}): the hosted site runs as JavaScript`, async (t) => {
        const engine = ENGINES[engineName];
        const plain = await engine.launch();
        const without = await engine.launch(options);
        t.diagnostic(await engine.version(without));
        const site = urlOf("http", "site/index.html");
        try {
            const single = await engine.open(without, urlOf("file", "ratecalc.html"));
            assert.equal(await single.evaluate(() => typeof WebAssembly), "undefined");
            assert.match(await single.evaluate(() => document.getElementById("screen").textContent),
                /WebAssembly turned off .*cannot run ratecalc here\. .*ratecalc-[^ ]*-web\.zip\) runs/s);
            await single.close();

            const hosted = await engine.open(without, site);
            await visit(hosted);
            assert.deepEqual(await hosted.problemsFound(), []);
            await hosted.close();

            const [withModule, withScript] = await Promise.all([plain, without].map(async (browser) => {
                const page = await engine.open(browser, site);
                try {
                    return await announcements(page);
                } finally {
                    await page.close();
                }
            }));
            assert.ok(withModule.some((piece) => piece.includes("output R = -c/(t*nx)is -0.01")),
                JSON.stringify(withModule));
            assert.deepEqual(withScript, withModule);
        } finally {
            await Promise.all([plain.close(), without.close()]);
        }
    });
}

// A slow network brings the JavaScript build late, and the student has tabbed into the input
// meanwhile: focusing it again would tell a screen reader nothing, so the first screen must
// reach it otherwise, said as output is.
test("chromium without WebAssembly: the first screen is said when the input had the focus first", async () => {
    const browser = await launchChromium(["--js-flags=--jitless"]);
    try {
        const context = await browser.newContext();
        let release;
        const held = new Promise((resolve) => {
            release = resolve;
        });
        await context.route("**/ratecalc.js", async (route) => {
            await held;
            await route.continue();
        });
        const page = await context.newPage();
        await page.goto(urlOf("http", "site/index.html"), { waitUntil: "domcontentloaded" });
        await page.focus("#line");
        await listenToAnnouncer(page);
        release();
        await page.waitForFunction(() => window.announced.length > 0, null, { timeout: WAIT_MS });
        const said = await page.evaluate(() => window.announced);
        const firstScreen = fixture("typed_ahead.out").split("\tPlease input part : ")[0]
            .replace(/\s+/g, " ").trim();
        assert.deepEqual(said, [`${firstScreen} Please input part :`]);
        assert.equal(await page.evaluate(() => document.activeElement.id), "line");
    } finally {
        await browser.close();
    }
});

// A device without WebAssembly depends on ratecalc.js: where the site lacks it, gives another
// version's or one cut short, the page says so rather than wait for it or mix versions; once the app is
// installed, it plays a session offline.
test("chromium without WebAssembly: a site without ratecalc.js, or with another version's, says so; the installed app plays offline", async (t) => {
    const copy = copyOfSite("scriptless");
    rebuildSite(`${version}-next`, "next");
    const whole = fs.readFileSync(path.join(served, "site", "ratecalc.js"));
    const unloaded = /^This browser cannot run WebAssembly here, and the JavaScript copy of ratecalc could not be loaded from the site\./;
    const { context, page, close } = await installingBrowser(["--js-flags=--jitless"]);
    try {
        for (const [what, give, expected] of [
            ["none", () => fs.rmSync(path.join(copy, "ratecalc.js")), unloaded],
            // As a site part way through an update can give it.
            ["another version's", () => fs.copyFileSync(path.join(served, "next", "ratecalc.js"),
                path.join(copy, "ratecalc.js")),
            /^This browser cannot run WebAssembly here, and the site gave this page the JavaScript copy of another version of ratecalc/],
            // A file that loads but is not the program.
            ["one cut short", () => fs.writeFileSync(path.join(copy, "ratecalc.js"),
                whole.subarray(0, whole.length >> 1)), unloaded],
        ]) {
            give();
            await page.goto(urlOf("http", "scriptless/"));
            await page.waitForFunction(() => document.getElementById("status").textContent !== "",
                null, { timeout: WAIT_MS });
            const [screen, disabled] = await page.evaluate(() => [
                document.getElementById("screen").textContent,
                document.getElementById("line").disabled,
            ]);
            assert.match(screen, expected, what);
            assert.equal(disabled, true, what);
        }

        await page.goto(urlOf("http", "site/"));
        assert.equal(await page.evaluate(() => typeof WebAssembly), "undefined");
        await page.evaluate(() => navigator.serviceWorker.ready);
        await page.reload();
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
        await context.setOffline(true);
        await page.reload();
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
        await paste(page, fixture("typed_ahead.in"));
        await page.waitForFunction(() => document.getElementById("status").textContent !== "",
            null, { timeout: WAIT_MS });
        assert.equal(await page.evaluate(programOutput), fixture("typed_ahead.out"));
        assert.equal(await page.evaluate(() => typeof window.RatecalcJs), "function");
        t.diagnostic("offline, without WebAssembly: typed_ahead played through the kept ratecalc.js");
    } finally {
        await close();
        for (const folder of ["scriptless", "next"]) {
            fs.rmSync(path.join(served, folder), { recursive: true, force: true });
        }
    }
});

// Each way a browser cannot run the module: the single file says which it is, and takes away
// the input; the hosted site, in the same browser, runs the program as JavaScript.
test("chromium without WebAssembly, or too old for it: the single file says why, the site runs", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        for (const [how, script, expected] of [
            ["missing", () => delete globalThis.WebAssembly,
                /WebAssembly turned off .*cannot run ratecalc here/s],
            // Before bulk memory (Chrome 75, Firefox 79, Safari 15).
            ["no bulk memory", () => {
                const validate = WebAssembly.validate;
                WebAssembly.validate = (bytes) => !new Uint8Array(bytes).includes(252) &&
                    validate(bytes);
            }, /too old to run this file: it needs Chrome or Edge 97, Firefox 79 or Safari 16/],
            // Chrome before 97 refuses to compile under a policy without 'unsafe-eval'.
            ["refused by the policy", () => {
                WebAssembly.Module = function refused() {
                    throw new WebAssembly.CompileError("refused by policy");
                };
            }, /too old to run this file/],
        ]) {
            const context = await browser.newContext();
            await context.addInitScript(script);
            const page = await context.newPage();
            await page.goto(urlOf("file", "ratecalc.html"));
            const state = await page.evaluate(() => ({
                screen: document.getElementById("screen").textContent,
                line: document.getElementById("line").disabled,
                end: document.getElementById("end-input").disabled,
            }));
            assert.match(state.screen, expected, how);
            assert.deepEqual([state.line, state.end], [true, true], how);
            await page.goto(urlOf("http", "site/index.html"));
            await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
            await paste(page, fixture("typed_ahead.in"));
            await page.waitForFunction(() => document.getElementById("status").textContent !== "");
            assert.equal(await page.evaluate(programOutput), fixture("typed_ahead.out"), how);
            assert.equal(await page.evaluate(() => typeof window.RatecalcJs), "function", how);
            await context.close();
        }
    } finally {
        await browser.close();
    }
});


// A copy of the site in `folder` of the served one; resolves to its path.
function copyOfSite(folder) {
    const copy = path.join(served, folder);
    fs.cpSync(path.join(served, "site"), copy, { recursive: true });
    return copy;
}

// Chromium with a profile on disk, as an installed app needs, started with `args`: resolves to
// its context, a page, and close(), which also removes the profile.
async function installingBrowser(args = []) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-profile-"));
    const context = await launchChromiumWithProfile(profile, args);
    const page = context.pages()[0] || (await context.newPage());
    const close = async () => {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    };
    return { context, page, close };
}

// The host restarted to let browsers keep its files for an hour, as most static hosts do: a new
// version must still reach the cache whole, not from the browser's copies. Resolves to the
// site's address.
async function cachingHost() {
    await stopServer(server);
    server = await startServer(served, server.port, 3600);
    return `http://127.0.0.1:${server.port}/site/`;
}

// The site as it was built, and the host as it was started.
async function siteAndHostRestored() {
    rebuildSite(version);
    await stopServer(server);
    server = await startServer(served, server.port);
}

// Builds the site again with another version string, into the served folder (or another
// folder of it), with the licences the build traced beside the module.
function rebuildSite(newVersion, folder = "site") {
    const root = path.join(__dirname, "..", "..");
    childProcess.execFileSync("python3", [
        path.join(root, "web", "build_page.py"), "--wasm", pageWasm,
        "--version", newVersion, "--site", path.join(served, folder), "--icons", iconsDir,
        "--js", path.join(path.dirname(pageWasm), "ratecalc-page.js"),
        "--licence", path.join(root, "LICENSE"),
        "--notices", path.join(path.dirname(pageWasm), "THIRD-PARTY-NOTICES.txt"),
    ]);
}

test("chromium: the hosted site installs, works offline and takes a new version", async (t) => {
    const app = await cachingHost();
    const { context, page, close } = await installingBrowser();
    try {
        const problems = [];
        page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
        await page.goto(app);
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });

        const cdp = await context.newCDPSession(page);
        const manifest = await cdp.send("Page.getAppManifest");
        assert.deepEqual(manifest.errors, [], "the manifest parses");
        const parsed = JSON.parse(manifest.data);
        assert.equal(parsed.display, "standalone");

        // Every icon the manifest names, and the one iPadOS takes from the page, is served as an
        // image of the size it is said to be (a PNG's size is in its header). A browser given
        // the SVG alone still installs, so a PNG missing from the upload would show only on
        // some launchers.
        const touchIcon = await page.evaluate(
            () => document.querySelector('link[rel="apple-touch-icon"]').getAttribute("href"));
        for (const icon of [...parsed.icons, { src: touchIcon, sizes: "180x180" }]) {
            const response = await fetch(new URL(icon.src, app));
            const body = Buffer.from(await response.arrayBuffer());
            const type = response.headers.get("content-type");
            const found = !response.ok ? `HTTP ${response.status}`
                : type === "image/svg+xml" ? "any"
                : type === "image/png" && body.toString("latin1", 12, 16) === "IHDR"
                    ? `${body.readUInt32BE(16)}x${body.readUInt32BE(20)}` : type;
            assert.equal(found, icon.sizes, `icon ${icon.src}`);
        }

        const report = await cdp.send("Page.getInstallabilityErrors");
        t.diagnostic(`installability errors: ${JSON.stringify(report.installabilityErrors)}`);
        assert.deepEqual(report.installabilityErrors, []);

        const active = await page.evaluate((ms) => Promise.race([
            navigator.serviceWorker.ready.then(() => true),
            new Promise((resolve) => setTimeout(() => resolve(false), ms)),
        ]), WAIT_MS);
        assert.ok(active, "the worker becomes active");
        await page.reload();
        assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null),
            "the worker controls the page after a reload");
        assert.deepEqual(await page.evaluate(() => caches.keys()), [`ratecalc-${version} ${app}`]);
        // Everything the page and its manifest name is kept, so that an installed app offline
        // has its launcher and touch icons too.
        const named = await page.evaluate((icons) => [
            "./", "index.html", ...icons,
            ...[...document.querySelectorAll("link[href]")].map((link) => link.getAttribute("href")),
        ].map((name) => new URL(name, location.href).href), parsed.icons.map((icon) => icon.src));
        const kept = await page.evaluate(async (name) =>
            (await (await caches.open(name)).keys()).map((request) => request.url),
        `ratecalc-${version} ${app}`);
        assert.deepEqual(named.filter((url) => !kept.includes(url)), [], "kept for offline use");

        // Offline: the host gone and the network down, a whole session from the cache.
        await stopServer(server);
        await context.setOffline(true);
        const started = Date.now();
        await page.reload();
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
        t.diagnostic(`offline reload to the first prompt: ${Date.now() - started} ms`);
        await paste(page, fixture("typed_ahead.in"));
        await page.waitForFunction(() => document.getElementById("status").textContent !== "");
        assert.equal(await page.evaluate(programOutput), fixture("typed_ahead.out"));

        // A new version uploaded to the same address: the visit that finds it still shows the
        // old one, the next shows the new one, and only its cache is left.
        await context.setOffline(false);
        rebuildSite(`${version}-next`);
        server = await startServer(served, server.port);
        await page.reload();
        assert.equal(await page.title(), `ratecalc ${version}`);
        const deadline = Date.now() + WAIT_MS;
        let names;
        while (JSON.stringify((names = await page.evaluate(() => caches.keys()))) !==
            JSON.stringify([`ratecalc-${version}-next ${app}`])) {
            assert.ok(Date.now() < deadline, `the caches stayed ${JSON.stringify(names)}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        await page.reload();
        assert.equal(await page.title(), `ratecalc ${version}-next`);
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
        assert.deepEqual(problems, []);
    } finally {
        await close();
        await siteAndHostRestored();
    }
});

// What a device keeps of the site: each cache's name, with the titles of its "./" and
// index.html, the versions they are of. Read without opening a cache: caches.open() would
// make again one that a worker has just deleted.
const keptTitles = (page) => page.evaluate(async () => {
    const kept = {};
    for (const name of await caches.keys()) {
        kept[name] = await Promise.all(["./", "index.html"].map(async (file) => {
            const response = await caches.match(new URL(file, location.href).href,
                { cacheName: name });
            return response ? /<title>(.*)<\/title>/.exec(await response.text())[1] : "missing";
        }));
    }
    return kept;
});

// Resolves once the browser's check for a new worker, started by the visit or here, has ended
// (the worker activated, its old caches cleared, or given up): caches read before then can be
// half written or half cleared.
const settled = (page) => page.evaluate(async (ms) => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update().catch(() => {});
    const worker = registration.installing || registration.waiting;
    if (worker) {
        await new Promise((resolve, reject) => {
            const check = () => {
                if (worker.state === "activated" || worker.state === "redundant") {
                    resolve();
                }
            };
            worker.addEventListener("statechange", check);
            check();
            setTimeout(() => reject(new Error(`the new worker stayed ${worker.state}`)), ms);
        });
    }
}, WAIT_MS);

// Resolves to how the browser's next try of a new worker ends: "activated" or "redundant".
const nextWorker = (page) => page.evaluate(() => navigator.serviceWorker.getRegistration()
    .then((registration) => new Promise((resolve) => {
        const watch = (worker) => worker.addEventListener("statechange", () => {
            if (worker.state === "activated" || worker.state === "redundant") {
                resolve(worker.state);
            }
        });
        if (registration.installing) {
            watch(registration.installing);
        } else {
            registration.addEventListener("updatefound", () => watch(registration.installing),
                { once: true });
            registration.update();
        }
    })));

test("chromium: an update is taken whole or not at all", async (t) => {
    const app = await cachingHost();
    const { page, close } = await installingBrowser();
    const next = `${version}-next`;
    // After each visit: the page shown, and every cache holding its own version's page alone.
    const visit = async (step, shown) => {
        await page.reload();
        await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
        assert.equal(await page.title(), `ratecalc ${shown}`, step);
        await settled(page);
        const kept = await keptTitles(page);
        t.diagnostic(`${step}: shows ratecalc ${shown}; keeps ${JSON.stringify(kept)}`);
        for (const [name, titles] of Object.entries(kept)) {
            const of = /^ratecalc-(\S+) /.exec(name)[1];
            assert.deepEqual(titles, [`ratecalc ${of}`, `ratecalc ${of}`], `${step}: ${name}`);
        }
        return kept;
    };
    try {
        await page.goto(app);
        await page.evaluate(() => navigator.serviceWorker.ready);
        await visit(`${version} installed`, version);

        // The new worker reaches the host first, the rest of the upload still to come; then
        // everything but the page, which is written half-way.
        rebuildSite(next, "next");
        const nextPage = fs.readFileSync(path.join(served, "next", "index.html"));
        for (const [step, upload] of [
            ["sw.js uploaded alone", () => fs.copyFileSync(path.join(served, "next", "sw.js"),
                path.join(served, "site", "sw.js"))],
            ["all but half of index.html uploaded", () => {
                fs.cpSync(path.join(served, "next"), path.join(served, "site"), { recursive: true });
                fs.writeFileSync(path.join(served, "site", "index.html"),
                    nextPage.subarray(0, nextPage.length >> 1));
            }],
        ]) {
            upload();
            await visit(step, version);
            assert.equal(await nextWorker(page), "redundant", `${step}: the new worker was kept`);
            assert.deepEqual(Object.keys(await keptTitles(page)), [`ratecalc-${version} ${app}`]);
        }

        // The whole upload: the visit that finds it still shows what the device has, and the
        // next the new version, with only its cache left.
        fs.cpSync(path.join(served, "next"), path.join(served, "site"), { recursive: true });
        await visit("the whole upload, first visit", version);
        const deadline = Date.now() + 2 * WAIT_MS;
        while (JSON.stringify(Object.keys(await keptTitles(page))) !==
            JSON.stringify([`ratecalc-${next} ${app}`])) {
            if (Date.now() > deadline) {
                const workers = await page.evaluate(() => navigator.serviceWorker.getRegistration()
                    .then((r) => ["installing", "waiting", "active"].map((w) => r[w] && r[w].state)));
                assert.fail(`the new version was not kept: workers ${JSON.stringify(workers)}, ` +
                    `caches ${JSON.stringify(await keptTitles(page))}`);
            }
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        await visit("the whole upload, second visit", next);
    } finally {
        await close();
        fs.rmSync(path.join(served, "next"), { recursive: true, force: true });
        await siteAndHostRestored();
    }
});

// The page's own line on offline use, once it has had the time to learn whether it can.
async function offlineLine(page) {
    await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
    // Either the worker is registered, or the page writes why not, once it has learnt it.
    await page.evaluate(() => new Promise((resolve) => {
        const poll = () => {
            if (!document.getElementById("offline").hidden) {
                resolve();
            } else {
                navigator.serviceWorker.getRegistration().then((registration) =>
                    (registration ? resolve() : setTimeout(poll, 20)));
            }
        };
        poll();
    }));
    await page.evaluate(() => navigator.serviceWorker?.getRegistration().then((registration) =>
        registration && new Promise((resolve) => {
            const worker = registration.installing || registration.waiting;
            if (!worker) {
                resolve();
                return;
            }
            worker.addEventListener("statechange", () => ["activated", "redundant"]
                .includes(worker.state) && resolve());
        })));
    return page.$eval("#offline", (line) => (line.hidden ? "" : line.textContent));
}

test("chromium: two copies of different versions on one site both open offline", async (t) => {
    rebuildSite(`${version}-other`, "other");
    const { context, close } = await installingBrowser();
    const copies = [["site", version], ["other", `${version}-other`]].map(([folder, v]) =>
        [`http://127.0.0.1:${server.port}/${folder}/`, v]);
    try {
        const pages = [];
        for (const [app] of copies) {
            const page = await context.newPage();
            await page.goto(app);
            assert.equal(await offlineLine(page), "", app);
            await page.reload();
            pages.push(page);
        }
        const names = await pages[0].evaluate(() => caches.keys());
        t.diagnostic(`the site's caches: ${JSON.stringify(names)}`);
        assert.deepEqual(names.sort(), copies.map(([app, v]) => `ratecalc-${v} ${app}`).sort());
        await context.setOffline(true);
        for (const [i, [app, v]] of copies.entries()) {
            await pages[i].reload();
            assert.equal(await pages[i].title(), `ratecalc ${v}`, app);
            await pages[i].waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
            await paste(pages[i], fixture("typed_ahead.in"));
            await pages[i].waitForFunction(() => document.getElementById("status").textContent !== "");
            assert.equal(await pages[i].evaluate(programOutput), fixture("typed_ahead.out"), app);
            t.diagnostic(`offline: ${app} opened as ratecalc ${v} and played typed_ahead`);
        }
    } finally {
        await close();
        fs.rmSync(path.join(served, "other"), { recursive: true, force: true });
    }
});

test("chromium: a site that cannot be kept offline says so, and still runs", async () => {
    // One copy lacks a file it keeps, as a host without the .webmanifest type might leave it;
    // the other is reached by a name, not 127.0.0.1, so over http it is no secure context.
    fs.rmSync(path.join(copyOfSite("partial"), "manifest.webmanifest"));
    // Others lack the worker itself, as a host that serves no .js would, or serve it as text:
    // the host is named, not the browser. One has its text files' line ends rewritten, as an
    // upload in an FTP client's text mode leaves them, which must still be kept.
    fs.rmSync(path.join(copyOfSite("workerless"), "sw.js"));
    fs.writeFileSync(path.join(copyOfSite("as-text"), "_host.json"),
        JSON.stringify({ types: { "sw.js": "text/plain" } }));
    const crlf = copyOfSite("crlf");
    for (const file of ["index.html", "sw.js", "ratecalc.js", "manifest.webmanifest", "icon.svg"]) {
        const where = path.join(crlf, file);
        fs.writeFileSync(where, fs.readFileSync(where, "latin1").replace(/\n/g, "\r\n"), "latin1");
    }
    const browser = await launchChromium(["--host-resolver-rules=MAP ratecalc.test 127.0.0.1"]);
    const notServed = /^This copy of ratecalc will not open without the network: the site does not serve sw\.js as JavaScript\.$/;
    const cases = [
        ["partial", `http://127.0.0.1:${server.port}/partial/`, /a file of the site could not be kept/],
        ["without sw.js", `http://127.0.0.1:${server.port}/workerless/`, notServed],
        ["sw.js served as text", `http://127.0.0.1:${server.port}/as-text/`, notServed],
        ["line ends rewritten", `http://127.0.0.1:${server.port}/crlf/`, /^$/],
        ["not https", `http://ratecalc.test:${server.port}/site/`, /the site is not served over https/],
        ["whole, over http on this machine", `http://127.0.0.1:${server.port}/site/`, /^$/],
    ];
    try {
        for (const [what, url, expected] of cases) {
            const context = await browser.newContext();
            const page = await context.newPage();
            await page.goto(url);
            assert.match(await offlineLine(page), expected, what);
            await paste(page, "1 0.05 10\n");
            await page.waitForFunction(() => document.getElementById("screen").textContent
                .includes("Continue(Y) or Exit(N)?"), null, { timeout: WAIT_MS });
            assert.ok((await page.evaluate(programOutput)).includes("output R = c/t is 0.00"), what);
            await context.close();
        }
    } finally {
        await browser.close();
        for (const folder of ["partial", "workerless", "as-text", "crlf"]) {
            fs.rmSync(path.join(served, folder), { recursive: true, force: true });
        }
    }
});

// Hosts that tidy addresses send index.html on to ./ (a 308), and the worker is given the
// redirected page: installed, the app must still open at both addresses, offline too.
test("chromium: a host that sends index.html on to ./: the app opens offline at both addresses", async () => {
    fs.writeFileSync(path.join(copyOfSite("tidy"), "_host.json"),
        JSON.stringify({ redirects: { "index.html": "./" } }));
    const { context, page, close } = await installingBrowser();
    try {
        await page.goto(urlOf("http", "tidy/"));
        assert.equal(await offlineLine(page), "");
        await context.setOffline(true);
        for (const address of ["tidy/", "tidy/index.html"]) {
            await page.goto(urlOf("http", address));
            await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
            assert.equal(await page.title(), `ratecalc ${version}`, address);
        }
    } finally {
        await close();
        fs.rmSync(path.join(served, "tidy"), { recursive: true, force: true });
    }
});

// A browser older than any the page is made for (EdgeHTML, without TextEncoder): both pages say
// so, rather than leave an empty screen.
test("chromium without TextEncoder, as Edge before 79: both pages say the browser is too old", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        const context = await browser.newContext();
        await context.addInitScript(() => {
            delete globalThis.TextEncoder;
            delete globalThis.TextDecoder;
        });
        const page = await context.newPage();
        for (const file of ["ratecalc.html", "site/index.html"]) {
            await page.goto(urlOf("http", file));
            assert.deepEqual(await page.evaluate(() => [
                document.getElementById("screen").textContent,
                document.getElementById("line").disabled,
            ]), ["This browser is too old to run ratecalc: it needs Chrome 58, Edge 79, " +
                "Firefox 52 or Safari 11, or newer.\n", true], file);
        }
        await context.close();
    } finally {
        await browser.close();
    }
});

test("chromium: the worker is registered over http, and never from file://", async () => {
    const browser = await ENGINES.chromium.launch();
    try {
        for (const [scheme, expected] of [["file", []], ["http", ["sw.js"]]]) {
            const context = await browser.newContext();
            await context.addInitScript(() => {
                window.registered = [];
                if (window.ServiceWorkerContainer) {
                    const register = ServiceWorkerContainer.prototype.register;
                    ServiceWorkerContainer.prototype.register = function spied(url, ...rest) {
                        window.registered.push(String(url));
                        return register.call(this, url, ...rest);
                    };
                }
            });
            const page = await context.newPage();
            await page.goto(urlOf(scheme, "site/index.html"));
            await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
            assert.deepEqual(await page.evaluate(() => window.registered), expected, scheme);
            await context.close();
        }
    } finally {
        await browser.close();
    }
});

// WebKit's own console, which WebDriver does not pass on: MiniBrowser started as a person
// starts it, writing the engine's console messages to its standard output. The hosted page is
// loaded once its worker has asked for every file it keeps, long after its policy was read.
test("webkit: the hosted page's policy raises no complaint in the engine's console", async () => {
    const { display, number } = await startDisplay();
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-webkit-"));
    const seen = server.requests.length;
    const browser = childProcess.spawn(process.env.WEBKIT_BROWSER ||
        "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
    ["--enable-write-console-messages-to-stdout=true", urlOf("http", "site/index.html")], {
        stdio: ["ignore", "pipe", "pipe"],
        env: { ...process.env, DISPLAY: `:${number}`, HOME: home, XDG_CACHE_HOME: `${home}/cache`,
            XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config` },
    });
    // The engine's processes write its console to standard error or output, whichever they hold.
    let written = "";
    for (const stream of [browser.stdout, browser.stderr]) {
        stream.on("data", (data) => {
            written += data;
        });
    }
    try {
        const deadline = Date.now() + WAIT_MS;
        const kept = ["/site/", "index.html", "manifest.webmanifest", "icon.svg", "icon-192.png",
            "icon-512.png", "apple-touch-icon.png"].map((file) => `GET ${new URL(file, "http://h/site/").pathname}`);
        while (!kept.every((line) => server.requests.slice(seen).includes(line))) {
            assert.ok(Date.now() < deadline, `the page did not load: ${server.requests.slice(seen)}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        // With its display gone the browser ends as if its window were closed, its engine's
        // processes with it, each having written all it had.
        const quit = new Promise((resolve) => browser.once("close", resolve));
        display.kill();
        await quit;
        const console = written.split("\n").filter((line) => line.startsWith("CONSOLE"));
        assert.deepEqual(console, []);
    } finally {
        browser.kill();
        display.kill();
        fs.rmSync(home, { recursive: true, force: true });
    }
});
