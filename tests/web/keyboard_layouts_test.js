// Ctrl-D on real keyboard layouts: X's own layouts (setxkbmap) on a display of the test's own,
// keys pressed by xdotool into a headed Chromium, which works out the key and the code itself
// as it does for a student's keyboard. A dispatched event (browser_test.js) says only what its
// test put in it. setxkbmap comes with Xvfb (x11-xkb-utils, which its server needs).
// Usage: node keyboard_layouts_test.js RATECALC.html
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const path = require("node:path");
const { test } = require("node:test");
const { launchChromium } = require("./chromium.js");
const { startDisplay } = require("./engines.js");

const pageUrl = `file://${path.resolve(process.argv[2])}`;
const WAIT_MS = 15000;

// Each layout with the keys pressed: xdotool finds the key that types the keysym in the layout
// loaded, so "ctrl+e" on Dvorak is Ctrl and the key where QWERTY has D.
const CASES = [
    { layout: ["us"], keys: "ctrl+d", key: "d", code: "KeyD", ends: true },
    { layout: ["us", "dvorak"], keys: "ctrl+e", key: "e", code: "KeyD", ends: false },
    { layout: ["us", "dvorak"], keys: "ctrl+d", key: "d", code: "KeyH", ends: true },
    { layout: ["us", "colemak"], keys: "ctrl+s", key: "s", code: "KeyD", ends: false },
    { layout: ["tr", "f"], keys: "ctrl+e", key: "e", code: "KeyD", ends: false },
    { layout: ["de", "neo"], keys: "ctrl+a", key: "a", code: "KeyD", ends: false },
    { layout: ["fr", "bepo"], keys: "ctrl+i", key: "i", code: "KeyD", ends: false },
    { layout: ["ru"], keys: "ctrl+Cyrillic_ve", code: "KeyD", ends: true },
    { layout: ["gr"], keys: "ctrl+Greek_delta", code: "KeyD", ends: true },
];

const run = (command, args, env) => childProcess.execFileSync(command, args, {
    env: { ...process.env, ...env }, encoding: "utf8", timeout: WAIT_MS,
});

test("Ctrl and the key that types D ends the input, on real layouts; Ctrl and other letters do not", async (t) => {
    // An X server goes back to its first keymap whenever its last client leaves, as setxkbmap
    // does at once, unless told not to.
    const { display, number } = await startDisplay(["-noreset"]);
    const env = { DISPLAY: `:${number}` };
    try {
        for (const c of CASES) {
            const name = c.layout.join(" ");
            run("setxkbmap", ["-layout", c.layout[0], ...(c.layout[1] ? ["-variant", c.layout[1]] : [])], env);
            // A browser of its own for each: a shortcut left to the browser may open its
            // save dialog or take the focus to its address bar.
            const browser = await launchChromium([], { headless: false, env: { ...process.env, ...env } });
            try {
                const page = await browser.newPage();
                await page.goto(pageUrl);
                await page.waitForSelector('#screen[aria-busy="false"]', { timeout: WAIT_MS });
                await page.evaluate(() => {
                    window.pressed = [];
                    // After the page's own handler: what it did with the key.
                    window.addEventListener("keydown", (event) => {
                        if (event.ctrlKey && event.key !== "Control") {
                            window.pressed.push({ key: event.key, code: event.code,
                                prevented: event.defaultPrevented });
                        }
                    });
                });
                // No window manager: the window is given the keyboard by X itself.
                run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^ratecalc ",
                    "windowfocus", "--sync"], env);
                await page.waitForFunction(() => document.hasFocus() &&
                    document.activeElement.id === "line", null, { timeout: WAIT_MS });
                run("xdotool", ["key", "--clearmodifiers", c.keys], env);
                await page.waitForFunction(() => window.pressed.length > 0, null, { timeout: WAIT_MS });
                const [pressed] = await page.evaluate(() => window.pressed);
                t.diagnostic(`${name}: ${c.keys} gave key ${JSON.stringify(pressed.key)}, ` +
                    `code ${pressed.code}: ${pressed.prevented ? "ends the input" : "left to the browser"}`);
                assert.equal(pressed.code, c.code, `${name}: ${c.keys}`);
                if (c.key) {
                    assert.equal(pressed.key, c.key, `${name}: ${c.keys}`);
                }
                assert.equal(pressed.prevented, c.ends, `${name}: ${c.keys}`);
                if (c.ends) {
                    await page.waitForFunction(() => document.getElementById("status").textContent
                        .includes("ended"), null, { timeout: WAIT_MS });
                }
            } finally {
                await browser.close();
            }
        }
    } finally {
        display.kill();
    }
});
