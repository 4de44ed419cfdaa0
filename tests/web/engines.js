// The browser engines the page is tested in, behind one small interface: Chromium through
// playwright-core, Firefox ESR through puppeteer-core over WebDriver BiDi. Both are Debian's
// own browsers; nothing is downloaded.
"use strict";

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

// What every engine's page offers the tests. `problems` collects console errors, uncaught
// exceptions and requests that left the page's origin, each as one line of text.
class EnginePage {
    constructor(origin) {
        this.origin = origin;
        this.problems = [];
    }

    noteRequest(url) {
        if (!isOwn(url, this.origin)) {
            this.problems.push(`request to ${url}`);
        }
    }
}

class ChromiumPage extends EnginePage {
    static async open(browser, url, options) {
        const self = new ChromiumPage(originOf(url));
        self.context = await browser.newContext(options);
        self.context.on("request", (request) => self.noteRequest(request.url()));
        self.page = await self.context.newPage();
        self.page.on("console", (message) => {
            if (message.type() === "error") {
                self.problems.push(`console error: ${message.text()}`);
            }
        });
        self.page.on("pageerror", (error) => self.problems.push(`exception: ${error.message}`));
        await self.page.goto(url);
        return self;
    }

    evaluate(fn, arg) {
        return this.page.evaluate(fn, arg);
    }

    waitFor(fn, arg, timeout) {
        return this.page.waitForFunction(fn, arg, { timeout });
    }

    async type(text) {
        await this.page.keyboard.type(text);
    }

    async press(key) {
        await this.page.keyboard.press(key === "Control+D" ? "Control+D" : key);
    }

    async click(selector) {
        await this.page.click(selector);
    }

    async close() {
        await this.context.close();
    }
}

const tabs = new WeakMap();

class FirefoxPage extends EnginePage {
    static async open(browser, url) {
        const self = new FirefoxPage(originOf(url));
        // One tab, opened once and used for every page: headless Firefox does not always give
        // the focus to a later window, and keys go where the focus is.
        if (!tabs.has(browser)) {
            tabs.set(browser, await browser.newPage());
        }
        self.page = tabs.get(browser);
        self.listeners = {
            request: (request) => self.noteRequest(request.url()),
            console: (message) => {
                if (message.type() === "error") {
                    self.problems.push(`console error: ${message.text()}`);
                }
            },
            pageerror: (error) => self.problems.push(`exception: ${error.message}`),
        };
        for (const [event, listener] of Object.entries(self.listeners)) {
            self.page.on(event, listener);
        }
        await self.page.goto(url);
        return self;
    }

    evaluate(fn, arg) {
        return this.page.evaluate(fn, arg);
    }

    waitFor(fn, arg, timeout) {
        return this.page.waitForFunction(fn, { timeout, polling: 20 }, arg);
    }

    async type(text) {
        await this.page.keyboard.type(text);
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

    async click(selector) {
        await this.page.click(selector);
    }

    async close() {
        await this.page.goto("about:blank");
        for (const [event, listener] of Object.entries(this.listeners)) {
            this.page.off(event, listener);
        }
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
        launch: async () => {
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
                },
            });
            browser.once("disconnected", () => fs.rmSync(downloads, { recursive: true, force: true }));
            return browser;
        },
        open: (browser, url) => FirefoxPage.open(browser, url),
        version: async (browser) => (await browser.version()).replace("firefox/", "Firefox "),
    },
};

module.exports = { ENGINES };
