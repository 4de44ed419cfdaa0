// Starts Debian's Chromium headless for the page's test and benchmark, through playwright-core.
"use strict";

const { chromium } = require("playwright-core");

// Chromium's own background traffic is switched off, so any request seen is the page's, and
// this machine's closed network never slows a start. CHROMIUM names another binary.
const OPTIONS = {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    ],
};

// The options above with `args` added to Chromium's, and `options` (such as a headed
// browser's) to playwright's.
const withArgs = (args, options = {}) => ({ ...OPTIONS, ...options, args: [...OPTIONS.args, ...args] });

function launchChromium(args = [], options = {}) {
    return chromium.launch(withArgs(args, options));
}

// With a profile on disk in `folder`, as an installed web app needs (Chromium installs nothing
// from an incognito context): resolves to the browser context.
function launchChromiumWithProfile(folder, args = []) {
    return chromium.launchPersistentContext(folder, withArgs(args));
}

module.exports = { launchChromium, launchChromiumWithProfile };
