// The hosted site audited by Lighthouse 12, as a web developer reviewing it would: served over
// http, in Debian's Chromium, in Lighthouse's mobile and desktop settings. Accessibility and
// best practices must score 100 each, and the legible-font-size and meta-description audits
// must pass. Each category's score and the longest main-thread task are printed; performance
// is not asserted here, since Lighthouse's simulated timings vary from run to run on a shared
// machine (`make bench` compares it with a page that runs no script).
//   node lighthouse_test.mjs SITE_DIR
// Also used by bench/lighthouse_bench.mjs, through audit().
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import os from "node:os";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import * as chromeLauncher from "chrome-launcher";
import lighthouse from "lighthouse";
import desktopConfig from "lighthouse/core/config/desktop-config.js";

const require = createRequire(import.meta.url);
const { startServer, stopServer } = require("./static_server.js");

const CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
    "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync"];

// Runs Lighthouse on url in a Chromium of its own ("mobile" or "desktop"). Resolves to
// { scores: {category: 0..100}, audits, longestTaskMs }.
export async function audit(url, setting) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-lighthouse-"));
    const chrome = await chromeLauncher.launch({
        chromePath: "/usr/bin/chromium", chromeFlags: CHROMIUM_FLAGS, userDataDir: profile,
        logLevel: "silent",
    });
    try {
        const result = await lighthouse(url, { port: chrome.port, output: "json",
            logLevel: "error", onlyCategories: ["performance", "accessibility",
                "best-practices", "seo"] }, setting === "desktop" ? desktopConfig : undefined);
        const lhr = result.lhr;
        const scores = Object.fromEntries(Object.values(lhr.categories).map(
            (c) => [c.id, Math.round(c.score * 100)]));
        const tasks = lhr.audits["long-tasks"]?.details?.items || [];
        const mainThread = lhr.audits["mainthread-work-breakdown"];
        // A page whose tasks are all shorter than 50 ms has no "long task": its longest is
        // below that, and reported as such.
        const longestTaskMs = tasks.length ? Math.max(...tasks.map((t) => t.duration)) : null;
        return { scores, audits: lhr.audits, longestTaskMs,
            mainThreadMs: mainThread?.numericValue ?? null };
    } finally {
        await chrome.kill();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

function failing(audits, category) {
    return Object.values(audits).filter((a) => a.score !== null && a.score < 1 &&
        a.scoreDisplayMode === "binary").map((a) => `${a.id}: ${a.title}`).join("; ") || category;
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
    const site = path.resolve(process.argv[2]);
    for (const setting of ["mobile", "desktop"]) {
        test(`lighthouse (${setting}): accessibility and best practices 100, legible fonts, a description`,
            async () => {
                const server = await startServer(site);
                try {
                    const { scores, audits, longestTaskMs } =
                        await audit(`http://127.0.0.1:${server.port}/`, setting);
                    console.log(`# ${setting}: ${Object.entries(scores).map(([k, v]) => `${k} ${v}`)
                        .join(", ")}; longest task ${longestTaskMs === null ? "under 50"
                        : Math.round(longestTaskMs)} ms`);
                    assert.equal(scores.accessibility, 100, failing(audits, "accessibility"));
                    assert.equal(scores["best-practices"], 100, failing(audits, "best practices"));
                    // Lighthouse judges font sizes for phones only.
                    const audited = setting === "mobile" ? ["font-size", "meta-description"]
                        : ["meta-description"];
                    for (const id of audited) {
                        assert.equal(audits[id].score, 1, `${id}: ${audits[id].title} ` +
                            JSON.stringify(audits[id].details?.items ?? audits[id].explanation));
                    }
                } finally {
                    await stopServer(server);
                }
            });
    }
}
