// The page in a real browser: headless Chromium opens ratecalc.html from file:// and a person's
// session is typed into it. Usage: node browser_test.js RATECALC.html [SCREENSHOT_DIR]
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test, before, after } = require("node:test");
const { launchChromium } = require("./chromium.js");

const pageUrl = `file://${path.resolve(process.argv[2])}`;
const screenshots = process.argv[3];
const transcripts = path.join(__dirname, "..", "transcripts");
const fixture = (name) => fs.readFileSync(path.join(transcripts, name), "latin1");

const PROMPTS = [
    "\n\tPlease input part : ",
    "input nx = ",
    "input c = ",
    "input t = ",
    "\n\tContinue(Y) or Exit(N)? : ",
];
const WAIT_MS = 10000;

let browser;
// Every request the pages make to anywhere but the page file itself.
const requests = [];

before(async () => {
    browser = await launchChromium();
});

after(async () => {
    await browser.close();
});

async function openPage(options = {}) {
    const context = await browser.newContext({ acceptDownloads: true, ...options });
    context.on("request", (request) => {
        if (request.url() !== pageUrl && !request.url().startsWith("blob:")) {
            requests.push(request.url());
        }
    });
    const page = await context.newPage();
    await page.goto(pageUrl);
    return page;
}

// The program's output alone, kept apart from the echoes.
const programOutput = (page) =>
    page.$$eval("#screen .out", (spans) => spans.map((span) => span.textContent).join(""));
const echoes = (page) =>
    page.$$eval("#screen .echo", (spans) => spans.map((span) => span.textContent));
const screenText = (page) => page.$eval("#screen", (screen) => screen.textContent);

// Waits until the program waits for input, and returns what it has written by then.
async function waitForRead(page) {
    await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
    return programOutput(page);
}

async function waitForEnd(page) {
    await page.waitForFunction(
        () => document.getElementById("status").textContent.includes("ended"),
        null,
        { timeout: WAIT_MS },
    );
    return page.$eval("#status", (status) => status.textContent);
}

async function typeLine(page, text) {
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
}

// Each line typed once the program waits for it.
async function answer(page, lines) {
    for (const line of lines) {
        await waitForRead(page);
        await typeLine(page, line);
    }
}

const ENDED = "ratecalc has ended (exit status 0).";

test("a session typed line by line shows every prompt before its wait", async () => {
    const page = await openPage();
    const expected = fixture("hard_sessions.out");
    const lines = fixture("hard_sessions.in").split("\n").filter((line) => line !== "");
    for (const line of lines) {
        const shown = await waitForRead(page);
        assert.ok(expected.startsWith(shown), `output so far is not the fixture's start:\n${shown}`);
        assert.ok(
            PROMPTS.some((prompt) => shown.endsWith(prompt)),
            `no prompt is open before the wait: ${JSON.stringify(shown.slice(-40))}`,
        );
        await typeLine(page, line);
    }
    assert.equal(await waitForEnd(page), ENDED);
    assert.equal(await programOutput(page), expected);
    assert.deepEqual(await echoes(page), lines.map((line) => `${line}\n`));
    // A typed-ahead line: its prompts and result follow its echo on one screen line.
    assert.ok((await screenText(page)).includes(
        "\tPlease input part : 1 0.05 10 y\ninput c = input t = output R = c/t is 0.00 \n"));
    await page.context().close();
});

test("Ctrl-D ends the input at each kind of prompt", async () => {
    const cases = [
        { lines: [], tail: "\n\tPlease input part : \n" },
        { lines: ["1 10"], tail: "input c = input t = \n" },
        { lines: ["3"], tail: "\n\tContinue(Y) or Exit(N)? : \n" },
        // Ctrl-D after a token sends it without a line end; a second one ends the input.
        { lines: [], token: "1", tail: "\n\tPlease input part : input c = \n" },
    ];
    for (const k of cases) {
        const page = await openPage();
        await answer(page, k.lines);
        await waitForRead(page);
        if (k.token) {
            await page.keyboard.type(k.token);
            await page.keyboard.press("Control+D");
            await waitForRead(page);
            // The token is not over until the input says so: the program waits, and the input
            // is named by the whole open line, prompt and echo together.
            assert.equal(await page.$eval("#prompt", (label) => label.textContent),
                `Please input part : ${k.token}`);
        }
        await page.keyboard.press("Control+D");
        assert.equal(await waitForEnd(page), ENDED);
        const output = await programOutput(page);
        assert.ok(output.endsWith(k.tail), JSON.stringify(output.slice(-60)));
        await page.context().close();
    }
});

// What a keyboard layout reports for Ctrl and the D key: the letter of the layout as the key,
// and the key's place as the code.
const ctrlKeyDown = (page, init) =>
    page.$eval("#line", (line, init) => {
        const event = new KeyboardEvent("keydown", { ctrlKey: true, bubbles: true,
            cancelable: true, ...init });
        line.dispatchEvent(event);
        return event.defaultPrevented;
    }, init);

// A Latin layout's Ctrl and the key where QWERTY has D is that layout's own letter's shortcut,
// and stays the browser's; elsewhere the key's place is all there is to go by.
test("Ctrl-D ends the input on every keyboard layout, and not in a composition", async () => {
    const cases = [
        { layout: "QWERTY", init: { key: "d", code: "KeyD" }, ends: true },
        { layout: "Dvorak (D where QWERTY has H)", init: { key: "d", code: "KeyH" }, ends: true },
        { layout: "Dvorak, E where QWERTY has D", init: { key: "e", code: "KeyD" }, ends: false },
        { layout: "Colemak, S where QWERTY has D", init: { key: "s", code: "KeyD" }, ends: false },
        { layout: "Turkish F, E where QWERTY has D", init: { key: "e", code: "KeyD" }, ends: false },
        { layout: "Neo, A where QWERTY has D", init: { key: "a", code: "KeyD" }, ends: false },
        { layout: "B\u00e9po, I where QWERTY has D", init: { key: "i", code: "KeyD" }, ends: false },
        { layout: "Caps Lock on", init: { key: "D", code: "KeyD" }, ends: true },
        { layout: "Russian", init: { key: "\u0432", code: "KeyD" }, ends: true },
        { layout: "Greek", init: { key: "\u03b4", code: "KeyD" }, ends: true },
        { layout: "Hebrew", init: { key: "\u05d2", code: "KeyD" }, ends: true },
        { layout: "Arabic", init: { key: "\u064a", code: "KeyD" }, ends: true },
        { layout: "Russian, Ctrl and another key", init: { key: "\u0430", code: "KeyF" }, ends: false },
        { layout: "an IME composing", init: { key: "d", code: "KeyD", isComposing: true },
          ends: false },
    ];
    for (const k of cases) {
        const page = await openPage();
        await waitForRead(page);
        assert.equal(await ctrlKeyDown(page, k.init), k.ends, k.layout);
        if (k.ends) {
            assert.equal(await waitForEnd(page), ENDED, k.layout);
        } else {
            assert.equal(await page.$eval("#status", (status) => status.textContent.includes("ended")),
                false, k.layout);
        }
        await page.context().close();
    }
});

test("the End input control ends the input like Ctrl-D", async () => {
    const page = await openPage();
    await answer(page, ["2 2"]);
    await waitForRead(page);
    await page.click("#end-input");
    assert.equal(await waitForEnd(page), ENDED);
    assert.ok((await programOutput(page)).endsWith("input nx = input c = \n"));
    await page.context().close();
});

test("a pasted session is fed whole, and a new run starts afresh", async () => {
    const page = await openPage();
    await waitForRead(page);
    await page.evaluate((text) => {
        const data = new DataTransfer();
        data.setData("text/plain", text);
        document.getElementById("line").dispatchEvent(
            new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
        );
    }, fixture("typed_ahead.in"));
    assert.equal(await waitForEnd(page), ENDED);
    assert.equal(await programOutput(page), fixture("typed_ahead.out"));

    // The new run's focus is on its button; a keyboard user presses Enter there.
    await page.keyboard.press("Enter");
    await waitForRead(page);
    assert.equal(await screenText(page), fixture("typed_ahead.out").split("R = Rate")[0] +
        "R = Rate \nc = concentration \nt = time \nnx = mol x \n\n\tPlease input part : ");
    await typeLine(page, "1 10 4 n");
    assert.equal(await waitForEnd(page), ENDED);
    assert.ok((await programOutput(page)).includes("output R = c/t is 2.50 "));
    await page.context().close();
});

test("the saved transcript is the screen", async () => {
    const page = await openPage();
    await answer(page, ["2 2 -0.5 10 y"]);
    await waitForRead(page);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
    const saved = path.join(os.tmpdir(), `ratecalc-transcript-${process.pid}.txt`);
    await download.saveAs(saved);
    const text = fs.readFileSync(saved, "utf8");
    fs.rmSync(saved);
    assert.equal(text, await screenText(page));
    assert.ok(text.includes("2 2 -0.5 10 y\ninput nx = input c = input t = output R = -c/(t*nx)is 0.03 "));
    await page.context().close();
});

test("the page requests nothing, and its policy forbids it", async () => {
    const page = await openPage();
    await waitForRead(page);
    const refused = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener("securitypolicyviolation", (event) =>
            violations.push(event.violatedDirective),
        );
        try {
            await fetch("https://example.org/");
        } catch {
            // refused, as it must be
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
        return violations;
    });
    assert.deepEqual(refused, ["connect-src"]);
    assert.deepEqual(
        await page.evaluate(() => [document.cookie, localStorage.length, sessionStorage.length]),
        ["", 0, 0],
    );
    await page.context().close();
    assert.deepEqual(requests, []);
});

test("axe-core finds no accessibility violation, in light and dark", async () => {
    const axe = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
    for (const colorScheme of ["light", "dark"]) {
        const page = await openPage({ colorScheme });
        await answer(page, ["1 10 4 y"]);
        await waitForRead(page);
        // Evaluated by the test's own channel, outside the page's policy.
        await page.evaluate(axe);
        const violations = await page.evaluate(async () => (await axe.run()).violations);
        assert.deepEqual(
            violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(" ")}`),
            [],
            colorScheme,
        );
        // The input is named by the open prompt.
        assert.equal(await page.$eval("#prompt", (label) => label.textContent), "Please input part :");
        await page.context().close();
    }
});

test("where a dialogue line fits, none wraps: desktop and tablet widths", async () => {
    for (const [name, width, height] of [["desktop", 1280, 800], ["tablet", 768, 1024]]) {
        const page = await openPage({ viewport: { width, height } });
        await answer(page, ["2 2 -0.5 10 y", "1 10 4 y", "2 1e20 3e38 1e19"]);
        await waitForRead(page);
        // One line box for each line of text: nothing was wrapped.
        const [lines, boxes] = await page.$eval("#screen", (screen) => {
            const range = document.createRange();
            range.selectNodeContents(screen);
            const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
            return [screen.textContent.split("\n").length, tops.size];
        });
        assert.equal(boxes, lines, name);
        if (screenshots && name === "desktop") {
            await page.screenshot({ path: path.join(screenshots, `web-${name}.png`) });
        }
        await page.context().close();
    }
});

test("at phone size each control is 24 × 24 CSS px or more, and the focus is never hidden", async () => {
    const page = await openPage({ viewport: { width: 360, height: 740 }, hasTouch: true });
    // A screen full and more, so that the page would have to make room for what is focused.
    await answer(page, ["2 2 -0.5 10 y", "1 10 4 y", "2 1e20 3e38 1e19 y", "1 1 3 y"]);
    await waitForRead(page);
    const sizes = await page.$$eval("input, button:not([hidden]), summary", (controls) =>
        controls.map((c) => [c.id || c.textContent.trim(), c.getBoundingClientRect().width,
            c.getBoundingClientRect().height]));
    for (const [name, width, height] of sizes) {
        assert.ok(width >= 24 && height >= 24, `${name} is ${width} × ${height}`);
    }
    // Each stop of the Tab order: in the viewport, and the topmost thing at its middle.
    const seen = [];
    for (let stop = 0; stop < 8; stop += 1) {
        await page.keyboard.press("Tab");
        const where = await page.evaluate(() => {
            const focused = document.activeElement;
            const box = focused.getBoundingClientRect();
            const middle = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
            return { name: focused.id || focused.textContent.trim().slice(0, 20),
                inView: box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 &&
                    box.right <= innerWidth,
                onTop: middle !== null && (middle === focused || focused.contains(middle)) };
        });
        seen.push(where.name);
        assert.ok(where.inView && where.onTop, JSON.stringify(where));
    }
    assert.ok(["line", "end-input", "save", "Licences"].every((name) => seen.includes(name)),
        JSON.stringify(seen));
    await page.context().close();
});

// WCAG's contrast ratio of two computed "rgb(r, g, b)" colours.
function contrast(foreground, background) {
    const luminance = (colour) => {
        const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
            const s = Number(c) / 255;
            return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
}

test("at phone widths and at 320 CSS px the text is legible and nothing scrolls sideways", async () => {
    const measure = (page) => page.evaluate(() => {
        const screen = document.getElementById("screen");
        const root = document.documentElement;
        const px = (selector) => parseFloat(getComputedStyle(document.querySelector(selector)).fontSize);
        return { sideways: [root.scrollWidth - root.clientWidth, screen.scrollWidth - screen.clientWidth],
            screen: px("#screen"), input: px("#line") };
    });
    // 320: a 1280-pixel window at 400 % zoom; 360 and 375: common Android phones and the
    // iPhone SE. A narrow terminal wraps its lines, and so does the screen here: the
    // separator and a typed-ahead line wrap instead of running off the edge.
    for (const [width, height] of [[320, 640], [360, 740], [375, 667]]) {
        const page = await openPage({ viewport: { width, height } });
        await answer(page, ["2 2 -0.5 10 y", "1 1e20 3e-38 y"]);
        await waitForRead(page);
        const running = await measure(page);
        assert.deepEqual(running.sideways, [0, 0], `running at ${width} px`);
        assert.ok(running.screen >= 14, `the screen's text is ${running.screen} px at ${width} px`);
        // Below 16 px iOS zooms the page when the input takes the focus.
        assert.ok(running.input >= 16, `the input's text is ${running.input} px at ${width} px`);
        if (screenshots && width === 360) {
            await page.screenshot({ path: path.join(screenshots, "web-phone.png") });
        }
        await page.keyboard.press("Control+D");
        await waitForEnd(page);
        assert.deepEqual((await measure(page)).sideways, [0, 0], `ended at ${width} px`);
        await page.context().close();
    }

    // The message that says why nothing runs wraps at any width.
    for (const width of [320, 360, 375, 800]) {
        const context = await browser.newContext({ viewport: { width, height: 640 } });
        await context.addInitScript(() => delete globalThis.WebAssembly);
        const without = await context.newPage();
        await without.goto(pageUrl);
        assert.match(await screenText(without), /WebAssembly turned off/);
        assert.deepEqual((await measure(without)).sideways, [0, 0], `without WebAssembly at ${width} px`);
        await context.close();
    }
});

test("text follows the browser's default font size", async () => {
    const page = await openPage({ viewport: { width: 1280, height: 800 } });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Page.setFontSizes", { fontSizes: { standard: 24, fixed: 24 } });
    await waitForRead(page);
    const sizes = await page.evaluate(() => ["main", "#screen", "#line", "button", ".help"].map(
        (selector) => getComputedStyle(document.querySelector(selector)).fontSize));
    assert.deepEqual(sizes, ["24px", "24px", "24px", "24px", "21.6px"]);
    await page.context().close();
});

test("an error line is legible in light and dark", async () => {
    for (const colorScheme of ["light", "dark"]) {
        const page = await openPage({ colorScheme });
        await waitForRead(page);
        const [foreground, background] = await page.evaluate(() => {
            const error = document.createElement("span");
            error.className = "error";
            error.textContent = "ratecalc: write error: No space left on device\n";
            document.getElementById("screen").append(error);
            return [getComputedStyle(error).color,
                getComputedStyle(document.getElementById("screen")).backgroundColor];
        });
        const ratio = contrast(foreground, background);
        assert.ok(ratio >= 4.5,
            `${colorScheme}: ${foreground} on ${background} is ${ratio.toFixed(2)}:1`);
        await page.context().close();
    }
});

test("after the end only New run and Save transcript work; after New run, the input", async () => {
    const page = await openPage();
    await answer(page, ["3 n"]);
    await waitForEnd(page);
    // The focus, and the controls that are disabled.
    const controls = () => page.evaluate(() => {
        const named = {
            line: document.getElementById("line"),
            enter: document.querySelector("#line-form button[type=submit]"),
            end: document.getElementById("end-input"),
            save: document.getElementById("save"),
            newRun: document.getElementById("new-run"),
        };
        return [document.activeElement.id,
            Object.keys(named).filter((name) => named[name].disabled)];
    });
    assert.deepEqual(await controls(), ["new-run", ["line", "enter", "end"]]);
    await page.keyboard.press("Enter");
    await waitForRead(page);
    assert.deepEqual(await controls(), ["line", []]);
    await page.context().close();
});

// Records, from before the page's first script, the order in which a screen reader is told
// things: the load event, each focus change with the focused control's name and description
// then, and each piece the announcer gets, with the frame it happened in (a frame counter kept
// by requestAnimationFrame) and its time. Read back as window.ratecalcOrder.
function recordOrder() {
    const order = [];
    window.ratecalcOrder = order;
    let frame = 0;
    const tick = () => {
        frame += 1;
        requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const note = (what, text) => order.push({ what, text, frame, at: performance.now() });
    addEventListener("load", () => note("load", ""));
    // The name and description a focused control has as the focus arrives, as the page gives
    // them (its own label, or aria-label; aria-describedby): what a screen reader reads there,
    // whenever it gets to it. The accessibility tree test checks what the browser makes of them.
    const texts = (ids) => (ids || "").split(" ")
        .map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
    addEventListener("focusin", (event) => {
        const target = event.target;
        order.push({ what: "focus", text: target.id, frame, at: performance.now(),
            name: target.getAttribute("aria-label") ?? target.labels?.[0]?.textContent ?? target.textContent,
            description: texts(target.getAttribute("aria-describedby")) });
    }, true);
    addEventListener("DOMContentLoaded", () => {
        const announcer = document.getElementById("announcer");
        new MutationObserver((records) => {
            for (const record of records) {
                for (const node of record.addedNodes) {
                    note("announced", node.textContent);
                }
            }
        }).observe(announcer, { childList: true });
    });
}

test("what a screen reader is told comes in an order no timing can change", async () => {
    const context = await browser.newContext();
    await context.addInitScript(recordOrder);
    const page = await context.newPage();
    await page.goto(pageUrl);
    await waitForRead(page);
    // The first screen is the input's name when the focus reaches it: state a screen reader
    // reads however late it gets there, and not an announcement it may drop.
    let order = await page.evaluate(() => window.ratecalcOrder);
    const focusOn = (id) => order.find((e) => e.what === "focus" && e.text === id);
    assert.match(focusOn("line")?.name ?? "",
        /^Program of Pelmorin .* nx = mol x Please input part :$/, JSON.stringify(order));
    assert.deepEqual(order.filter((e) => e.what === "announced"), []);
    // Answers typed ahead: the last result and the end come in the step that moves the focus,
    // and are New run's description and name as the focus arrives; nothing is announced then.
    await answer(page, ["1 10 4 n"]);
    await waitForEnd(page);
    order = await page.evaluate(() => window.ratecalcOrder);
    const focus = focusOn("new-run");
    assert.equal(focus?.name, "ratecalc has ended (exit status 0). New run", JSON.stringify(order));
    assert.equal(focus?.description, "input c = input t = output R = c/t is 2.50 " +
        "------------------------------------------------ Continue(Y) or Exit(N)? :");
    assert.deepEqual(order.filter((e) => e.what === "announced"), []);

    // After New run, nothing of the last run is left: the first screen is the input's name again.
    await page.keyboard.press("Enter");
    await waitForRead(page);
    assert.deepEqual(await page.evaluate(() => [
        document.getElementById("new-run").hasAttribute("aria-label"),
        document.getElementById("last-output").textContent,
        document.getElementById("announcer").childElementCount,
    ]), [false, "", 0]);
    assert.match(await page.$eval("#prompt", (prompt) => prompt.textContent),
        /^Program of Pelmorin .* Please input part :$/);
    await context.close();

    // Without WebAssembly the reason goes to the announcer, soon after the load.
    const without = await browser.newContext();
    await without.addInitScript(() => delete globalThis.WebAssembly);
    await without.addInitScript(recordOrder);
    const bare = await without.newPage();
    await bare.goto(pageUrl);
    await bare.waitForFunction(() => window.ratecalcOrder.some((e) => e.what === "announced"),
        null, { timeout: WAIT_MS });
    order = await bare.evaluate(() => window.ratecalcOrder);
    const first = (what, text = "") => order.findIndex((e) => e.what === what && e.text.includes(text));
    const load = order[first("load")];
    const reason = order[first("announced", "WebAssembly turned off")];
    assert.ok(load && reason && reason.at > load.at && reason.at - load.at < 2000,
        JSON.stringify(order));
    await without.close();
});

// What the usual text-spacing bookmarklet applies (WCAG 1.4.12), as a reader's own restyling.
const TEXT_SPACING = "* { line-height: 1.5 !important; letter-spacing: 0.12em !important; " +
    "word-spacing: 0.16em !important; } p { margin-bottom: 2em !important; }";

test("a reader's restyling works and raises no alarm; a refused request is shown", async () => {
    const page = await openPage();
    await answer(page, ["1 10 4 y"]);
    await waitForRead(page);
    await page.addStyleTag({ content: TEXT_SPACING });
    await page.evaluate(() => document.body.setAttribute("style", "word-spacing: 0.2em"));
    const [spacing, fontSize] = await page.$eval("#screen", (screen) =>
        [getComputedStyle(screen).letterSpacing, getComputedStyle(screen).fontSize]);
    assert.equal(spacing, `${(0.12 * parseFloat(fontSize)).toFixed(2).replace(/\.?0+$/, "")}px`);
    assert.deepEqual(
        await page.evaluate(() => [window.ratecalcProblems, document.getElementById("problems").hidden]),
        [[], true],
    );
    // Each kind of refusal the policy makes is noted and shown: a request elsewhere, and code
    // that is not the page's own.
    for (const [what, insert, noted] of [
        ["an image from elsewhere", () => {
            const image = document.createElement("img");
            image.src = "https://example.org/tracker.png";
            document.body.append(image);
        }, "refused by the page's policy (img-src): https://example.org/tracker.png"],
        ["an inline script", () => {
            const script = document.createElement("script");
            script.textContent = "window.injected = true;";
            document.body.append(script);
        }, "refused by the page's policy (script-src-elem): inline"],
    ]) {
        await page.evaluate(insert);
        await page.waitForFunction(() => !document.getElementById("problems").hidden, null,
            { timeout: WAIT_MS });
        const shown = await page.$eval("#problems", (problems) => problems.textContent);
        assert.ok(shown.startsWith("This page met a problem: ") && shown.includes(noted),
            `${what}: ${shown}`);
    }
    assert.equal(await page.evaluate(() => window.injected), undefined);
    await page.context().close();
});

// What Chromium hands a screen reader for an element: role, name, and the states that matter.
async function accessible(cdp, selector) {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    const node = nodes[0];
    const properties = Object.fromEntries((node.properties || [])
        .filter((property) => ["live", "disabled", "focused"].includes(property.name))
        .map((property) => [property.name, property.value.value]));
    return { role: node.ignored ? "ignored" : node.role.value, name: node.name?.value ?? "", ...properties };
}

test("the accessibility tree at the first prompt, mid-session and at the end", async () => {
    const page = await openPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Accessibility.enable");
    const tree = async () => ({
        screen: await accessible(cdp, "#screen"),
        input: await accessible(cdp, "#line"),
        status: await accessible(cdp, "#status"),
        announcer: await accessible(cdp, "#announcer"),
        said: await page.$$eval("#announcer > *", (pieces) => pieces.map((piece) => piece.textContent)),
    });
    // The transcript is a named region that says nothing by itself; new output is said by an
    // unnamed live region, one piece per wait; the status line is there while empty.
    const screen = { role: "region", name: "ratecalc session" };
    const announcer = { role: "generic", name: "", live: "polite" };
    await waitForRead(page);
    let now = await tree();
    assert.deepEqual(now.screen, screen);
    assert.deepEqual(now.announcer, announcer);
    // The first screen is the input's name until the first answer.
    const { name: firstName, ...input } = now.input;
    assert.match(firstName, /^Program of Pelmorin By Miss .* nx = mol x Please input part :$/);
    assert.deepEqual(input, { role: "textbox", focused: true });
    // The status line is not live: the end reaches a screen reader as New run's name.
    assert.deepEqual(now.status, { role: "paragraph", name: "" });
    assert.deepEqual(now.said, []);

    await answer(page, ["1", "10", "4"]);
    await waitForRead(page);
    now = await tree();
    assert.deepEqual(now.screen, screen);
    assert.deepEqual(now.input, { role: "textbox", name: "Continue(Y) or Exit(N)? :", focused: true });
    assert.deepEqual(now.said.slice(-3), ["input c =", "input t =",
        "output R = c/t is 2.50 ------------------------------------------------ Continue(Y) or Exit(N)? :"]);

    await typeLine(page, "n");
    await waitForEnd(page);
    now = await tree();
    assert.deepEqual(now.input, { role: "textbox", name: "Input", disabled: true });
    assert.deepEqual(now.status, { role: "paragraph", name: "" });
    assert.deepEqual(await accessible(cdp, "#new-run"),
        { role: "button", name: "ratecalc has ended (exit status 0). New run", focused: true });
    assert.equal(now.said.length, 3, "nothing more is said than the pieces kept");
    await page.context().close();
});

test("in forced colours the focus and every control's edge stay visible", async () => {
    const page = await openPage();
    await page.emulateMedia({ forcedColors: "active" });
    await waitForRead(page);
    const looks = await page.evaluate(() => {
        const line = document.getElementById("line");
        const outline = getComputedStyle(line);
        return [outline.outlineStyle, outline.outlineWidth,
            ...["#line", "#screen"].map((selector) =>
                getComputedStyle(document.querySelector(selector)).borderTopStyle)];
    });
    assert.deepEqual(looks, ["solid", "3px", "solid", "solid"]);
    await page.context().close();
});
