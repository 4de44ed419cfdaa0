// A plain static web server for the page's tests, as any school's host would be: files from
// one folder, by their names, with their types, and either no-cache or, as most static hosts
// send, a max-age of MAX_AGE seconds. A folder may hold a host's quirks in _host.json:
// {"types": {NAME: TYPE}} serves a file of it as another type, and {"redirects": {NAME: TO}}
// sends a request for it on to another address (308), as hosts that tidy addresses do.
// Run as a command it writes the port it listens on as its first line, then one line for each
// request it is sent:
//   node static_server.js ROOT [PORT [MAX_AGE]]
// Required, it starts that command as a child process and stops it by its process id.
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const readline = require("node:readline");

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".webmanifest": "application/manifest+json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
};

function serve(root, port, maxAge) {
    const server = http.createServer((request, response) => {
        process.stdout.write(`${request.method} ${request.url}\n`);
        let name = decodeURIComponent(new URL(request.url, "http://host").pathname);
        if (name.endsWith("/")) {
            name += "index.html";
        }
        const file = path.join(root, path.normalize(name));
        const inside = file.startsWith(root + path.sep);
        const quirksFile = path.join(path.dirname(file), "_host.json");
        const quirks = inside && fs.existsSync(quirksFile) ? JSON.parse(fs.readFileSync(quirksFile)) : {};
        const asked = path.basename(new URL(request.url, "http://host").pathname);
        if (quirks.redirects && asked in quirks.redirects) {
            response.writeHead(308, { Location: quirks.redirects[asked] });
            response.end();
            return;
        }
        if (!inside || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404, { "Content-Type": "text/plain" });
            response.end("not found\n");
            return;
        }
        response.writeHead(200, {
            "Content-Type": (quirks.types || {})[path.basename(file)] ||
                TYPES[path.extname(file)] || "application/octet-stream",
            // Without a max-age the browser checks each time.
            "Cache-Control": maxAge ? `max-age=${maxAge}` : "no-cache",
        });
        response.end(fs.readFileSync(file));
    });
    server.listen(port, "127.0.0.1", () => {
        process.stdout.write(`${server.address().port}\n`);
    });
}

// Serves `root` from a child process, on `port` or a free one, with responses cacheable for
// `maxAge` seconds if given. Resolves to { port, requests (each request's line, as they come),
// child }.
async function startServer(root, port = 0, maxAge = 0) {
    const child = childProcess.spawn(process.execPath, [__filename, root, String(port), String(maxAge)], {
        stdio: ["ignore", "pipe", "inherit"],
    });
    const lines = readline.createInterface({ input: child.stdout });
    const first = await new Promise((resolve, reject) => {
        child.once("exit", () => reject(new Error("the static server did not start")));
        lines.once("line", resolve);
    });
    const requests = [];
    lines.on("line", (line) => requests.push(line));
    return { port: Number(first), requests, child };
}

// Stops a server that startServer started; resolves once it has gone.
function stopServer(server) {
    if (server.child.exitCode !== null || server.child.signalCode !== null) {
        return Promise.resolve();
    }
    const exited = new Promise((resolve) => server.child.once("exit", resolve));
    process.kill(server.child.pid);
    return exited;
}

if (require.main === module) {
    serve(path.resolve(process.argv[2]), Number(process.argv[3] || 0), Number(process.argv[4] || 0));
} else {
    module.exports = { startServer, stopServer };
}
