// The browser engines the page is tested in, behind one small interface: Chromium through
// playwright-core, Firefox ESR through puppeteer-core over WebDriver BiDi, and WebKit through
// WebKitWebDriver. All are Debian's own browsers; nothing is downloaded.
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchChromium } = require("./chromium.js");

// Any URL a page may load without leaving its own host, or its own folder on disk.
function isOwn(url, origin) {
    return url.startsWith("data:") || url.startsWith("blob:") || url.startsWith(origin);
}

function originOf(url) {
    return url.startsWith("file:") ? url.slice(0, url.lastIndexOf("/") + 1) : new URL(url).origin;
}

// What every engine's page offers the tests. `problems` collects what the driver reports as
// it happens: console errors, uncaught exceptions and requests that left the page's origin,
// each as one line of text.
class EnginePage {
    constructor(url) {
        this.origin = originOf(url);
        this.problems = [];
    }

    noteRequest(url) {
        if (!isOwn(url, this.origin)) {
            this.problems.push(`request to ${url}`);
        }
    }

    // The driver's listeners that fill `problems`, by event name.
    listeners() {
        return {
            request: (request) => this.noteRequest(request.url()),
            console: (message) => {
                if (message.type() === "error") {
                    this.problems.push(`console error: ${message.text()}`);
                }
            },
            pageerror: (error) => this.problems.push(`exception: ${error.message}`),
        };
    }

    // Every problem so far: the driver's, and what the page's own journal (web/journal.js)
    // has noted since its first script ran, refusals by its policy and uncaught errors.
    async problemsFound() {
        const noted = await this.evaluate(() => window.ratecalcProblems);
        return [...noted, ...this.problems];
    }
}

// Chromium's playwright-core and Firefox's puppeteer-core pages answer these alike.
class DriverPage extends EnginePage {
    async goto(url) {
        await this.page.goto(url);
    }

    evaluate(fn, arg) {
        return this.page.evaluate(fn, arg);
    }

    async type(text) {
        await this.page.keyboard.type(text);
    }

    async click(selector) {
        await this.page.click(selector);
    }
}

class ChromiumPage extends DriverPage {
    // options: the browser context's, and `bare` to watch nothing (for timing).
    static async open(browser, url, { bare = false, ...options } = {}) {
        const self = new ChromiumPage(url);
        self.context = await browser.newContext(options);
        self.page = await self.context.newPage();
        if (!bare) {
            const { request, ...onPage } = self.listeners();
            self.context.on("request", request);
            for (const [event, listener] of Object.entries(onPage)) {
                self.page.on(event, listener);
            }
        }
        await self.page.goto(url);
        return self;
    }

    waitFor(fn, arg, timeout) {
        return this.page.waitForFunction(fn, arg, { timeout });
    }

    async press(key) {
        await this.page.keyboard.press(key);
    }

    async close() {
        await this.context.close();
    }
}

const tabs = new WeakMap();

class FirefoxPage extends DriverPage {
    static async open(browser, url, { bare = false } = {}) {
        const self = new FirefoxPage(url);
        // One tab, opened once and used for every page: headless Firefox does not always give
        // the focus to a later window, and keys go where the focus is.
        if (!tabs.has(browser)) {
            tabs.set(browser, await browser.newPage());
        }
        self.page = tabs.get(browser);
        self.watching = bare ? {} : self.listeners();
        for (const [event, listener] of Object.entries(self.watching)) {
            self.page.on(event, listener);
        }
        await self.page.goto(url);
        return self;
    }

    waitFor(fn, arg, timeout) {
        return this.page.waitForFunction(fn, { timeout, polling: 20 }, arg);
    }

    async press(key) {
        if (key === "Control+D") {
            await this.page.keyboard.down("Control");
            await this.page.keyboard.press("d");
            await this.page.keyboard.up("Control");
        } else {
            await this.page.keyboard.press(key);
        }
    }

    async close() {
        await this.page.goto("about:blank");
        for (const [event, listener] of Object.entries(this.watching)) {
            this.page.off(event, listener);
        }
    }
}

// An X display of the caller's own (Xvfb on the first free number), with more of Xvfb's
// `args`: resolves to { display (the server's process, for kill()), number }.
async function startDisplay(args = []) {
    const display = childProcess.spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24",
        "-nolisten", "tcp", ...args], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    const number = await new Promise((resolve, reject) => {
        display.once("exit", () => reject(new Error("Xvfb did not start")));
        display.stdio[3].once("data", (data) => resolve(String(data).trim()));
    });
    return { display, number };
}

// WebKit (Safari's engine): WebKitGTK's MiniBrowser, driven by WebKitWebDriver over the W3C
// WebDriver HTTP protocol, on an X display of the test's own. The classic protocol reports no
// console messages and no requests: requests that leave the host are read from the page's own
// resource timing, and refusals and uncaught errors from the page's journal (web/journal.js).
class WebKitBrowser {
    static async launch() {
        const self = new WebKitBrowser();
        const { display, number } = await startDisplay();
        self.display = display;
        const port = await freePort();
        self.driver = childProcess.spawn(process.env.WEBKIT_DRIVER || "WebKitWebDriver",
            [`--port=${port}`], { stdio: "ignore", env: { ...process.env, DISPLAY: `:${number}` } });
        self.base = `http://127.0.0.1:${port}`;
        for (let tries = 0; ; tries++) {
            try {
                await fetch(`${self.base}/status`);
                break;
            } catch (error) {
                if (tries > 100) {
                    throw error;
                }
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
        }
        const session = await self.call("POST", "/session", {
            capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {
                binary: process.env.WEBKIT_BROWSER ||
                    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                args: ["--automation"],
            } } },
        });
        self.session = `/session/${session.sessionId}`;
        self.versionText = `WebKitGTK ${session.capabilities.browserVersion}`;
        return self;
    }

    async call(method, route, body) {
        const response = await fetch(this.base + route, {
            method,
            headers: { "Content-Type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const reply = await response.json();
        if (!response.ok) {
            throw new Error(`WebDriver ${route}: ${reply.value.error}: ${reply.value.message}`);
        }
        return reply.value;
    }

    command(method, route, body) {
        return this.call(method, this.session + route, body);
    }

    async close() {
        try {
            await this.call("DELETE", this.session);
        } finally {
            this.driver.kill();
            this.display.kill();
        }
    }
}

function freePort() {
    const net = require("node:net");
    return new Promise((resolve) => {
        const probe = net.createServer().listen(0, "127.0.0.1", () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// W3C WebDriver key codes.
const KEYS = { Enter: "\uE007", Control: "\uE009" };

class WebKitPage extends EnginePage {
    static async open(browser, url) {
        const self = new WebKitPage(url);
        self.browser = browser;
        await self.goto(url);
        return self;
    }

    async goto(url) {
        await this.browser.command("POST", "/url", { url });
    }

    evaluate(fn, arg) {
        return this.browser.command("POST", "/execute/sync", {
            script: `return (${fn})(arguments[0]);`,
            args: [arg === undefined ? null : arg],
        });
    }

    async waitFor(fn, arg, timeout) {
        const deadline = Date.now() + timeout;
        while (!(await this.evaluate(fn, arg))) {
            if (Date.now() > deadline) {
                throw new Error(`timed out waiting for ${fn}`);
            }
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
    }

    // Presses the keys of each chord together, in turn: ["a"], [Control, "d"].
    keys(chords) {
        const actions = chords.flatMap((chord) => [
            ...chord.map((value) => ({ type: "keyDown", value })),
            ...[...chord].reverse().map((value) => ({ type: "keyUp", value })),
        ]);
        return this.browser.command("POST", "/actions", {
            actions: [{ type: "key", id: "keyboard", actions }],
        });
    }

    async type(text) {
        await this.keys([...text].map((character) => [character]));
    }

    async press(key) {
        await this.keys([key === "Control+D" ? [KEYS.Control, "d"] : [KEYS[key]]]);
    }

    async click(selector) {
        const element = await this.browser.command("POST", "/element", {
            using: "css selector",
            value: selector,
        });
        await this.browser.command("POST", `/element/${Object.values(element)[0]}/click`, {});
    }

    // The driver reports no requests: the page's own resource timing lists what it loaded.
    async problemsFound() {
        const loaded = await this.evaluate(() =>
            performance.getEntriesByType("resource").map((entry) => entry.name),
        );
        for (const url of loaded) {
            this.noteRequest(url);
        }
        return super.problemsFound();
    }

    async close() {
        await this.goto("about:blank");
    }
}

// Each engine: its name, how to start it, and how to open a page in a fresh context.
const ENGINES = {
    chromium: {
        launch: launchChromium,
        open: (browser, url, options = {}) => ChromiumPage.open(browser, url, options),
        version: (browser) => `Chromium ${browser.version()}`,
    },
    firefox: {
        // prefs: more of Firefox's preferences, such as WebAssembly turned off.
        launch: async (prefs = {}) => {
            const puppeteer = require("puppeteer-core");
            const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-downloads-"));
            const browser = await puppeteer.launch({
                browser: "firefox",
                protocol: "webDriverBiDi",
                executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
                headless: true,
                // No traffic of Firefox's own, so that every request seen is the page's.
                extraPrefsFirefox: {
                    "network.captive-portal-service.enabled": false,
                    "network.connectivity-service.enabled": false,
                    "browser.safebrowsing.malware.enabled": false,
                    "browser.safebrowsing.phishing.enabled": false,
                    "app.update.enabled": false,
                    // A saved transcript goes to the downloads folder without a panel that would
                    // take the focus from the page.
                    "browser.download.useDownloadDir": true,
                    "browser.download.folderList": 2,
                    "browser.download.dir": downloads,
                    "browser.download.alwaysOpenPanel": false,
                    "browser.download.manager.showWhenStarting": false,
                    ...prefs,
                },
            });
            browser.once("disconnected", () => fs.rmSync(downloads, { recursive: true, force: true }));
            return browser;
        },
        open: (browser, url, options) => FirefoxPage.open(browser, url, options),
        version: async (browser) => (await browser.version()).replace("firefox/", "Firefox "),
    },
    webkit: {
        launch: () => WebKitBrowser.launch(),
        open: (browser, url) => WebKitPage.open(browser, url),
        version: (browser) => browser.versionText,
    },
};

module.exports = { ENGINES, startDisplay };
