// Starts Debian's Chromium headless for the page's test and benchmark, through playwright-core.
"use strict";

const { chromium } = require("playwright-core");

// Chromium's own background traffic is switched off, so any request seen is the page's, and
// this machine's closed network never slows a start. CHROMIUM names another binary.
function launchChromium() {
    return chromium.launch({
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
    });
}

module.exports = { launchChromium };
