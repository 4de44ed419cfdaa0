// A plain static web server for the page's tests, as any school's host would be: files from
// one folder, by their names, with their types. It writes the port it listens on as its first
// line, then one line for each request it is sent. Usage: node static_server.js ROOT [PORT]
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const root = path.resolve(process.argv[2]);
const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".webmanifest": "application/manifest+json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
};

const server = http.createServer((request, response) => {
    process.stdout.write(`${request.method} ${request.url}\n`);
    let name = decodeURIComponent(new URL(request.url, "http://host").pathname);
    if (name.endsWith("/")) {
        name += "index.html";
    }
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404, { "Content-Type": "text/plain" });
        response.end("not found\n");
        return;
    }
    response.writeHead(200, {
        "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
        // As a host would without settings of its own: the browser checks each time.
        "Cache-Control": "no-cache",
    });
    response.end(fs.readFileSync(file));
});

server.listen(Number(process.argv[3] || 0), "127.0.0.1", () => {
    process.stdout.write(`${server.address().port}\n`);
});
