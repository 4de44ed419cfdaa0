// Lighthouse's performance score for the hosted page against its floor: a static copy with the
// same markup and styles and the first screen written in, but no script (no module to compile,
// no worker). Lighthouse's mobile setting, three runs of each, interleaved so that whatever
// else the machine is doing falls on both alike; the medians side by side, with the longest
// main-thread task. The difference is what the program itself costs the page's score.
//   node lighthouse_bench.mjs SITE_DIR TRANSCRIPT.out
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { audit } from "../tests/web/lighthouse_test.mjs";

const require = createRequire(import.meta.url);
const { startServer, stopServer } = require("../tests/web/static_server.js");
const RUNS = 3;

// The site again, its page without a script and with what the program writes before its
// first wait already on the screen.
function floorSite(site, transcript) {
    const floor = fs.mkdtempSync(path.join(os.tmpdir(), "ratecalc-floor-"));
    fs.cpSync(site, floor, { recursive: true });
    const text = fs.readFileSync(transcript, "latin1");
    const prompt = "Please input part : ";
    const firstScreen = text.slice(0, text.indexOf(prompt) + prompt.length);
    const escaped = firstScreen.replace(/&/g, "&amp;").replace(/</g, "&lt;");
    let page = fs.readFileSync(path.join(site, "index.html"), "utf8");
    page = page.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "");
    page = page.replace(/(<pre id="screen"[^>]*?)aria-busy="true"([^>]*>)<\/pre>/,
        `$1aria-busy="false"$2${escaped}</pre>`);
    if (page.includes("<script") || !page.includes(escaped)) {
        throw new Error("the floor page could not be made from index.html");
    }
    fs.writeFileSync(path.join(floor, "index.html"), page);
    return floor;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const site = path.resolve(process.argv[2]);
const floor = floorSite(site, process.argv[3]);
const results = { page: [], floor: [] };
try {
    for (let run = 0; run < RUNS; run += 1) {
        for (const [name, root] of [["page", site], ["floor", floor]]) {
            const server = await startServer(root);
            try {
                results[name].push(await audit(`http://127.0.0.1:${server.port}/`, "mobile"));
            } finally {
                await stopServer(server);
            }
        }
    }
} finally {
    fs.rmSync(floor, { recursive: true, force: true });
}

console.log(`Lighthouse 12, mobile, ${RUNS} runs each, interleaved (medians; each run in brackets)`);
console.log(`${"".padEnd(18)} ${"page".padEnd(28)} floor (no script)`);
const row = (label, pick, unit = "") => {
    const [page, base] = ["page", "floor"].map((name) => results[name].map(pick));
    const show = (values) => `${median(values)}${unit} [${values.join(", ")}]`.padEnd(28);
    console.log(`${label.padEnd(18)} ${show(page)} ${show(base)}`);
};
row("performance", (r) => r.scores.performance);
// No task of 50 ms or more counts as 0 here.
row("longest task", (r) => (r.longestTaskMs === null ? 0 : Math.round(r.longestTaskMs)), " ms");
row("main-thread work", (r) => Math.round(r.mainThreadMs), " ms");
