// ratecalc's service worker: keeps the site in a cache named for its copy and serves it
// from there, so that the installed app starts offline and never waits on the network.
"use strict";

// A site can hold several copies (1.0 beside 1.1, or two departments'), and caches belong to
// the whole site: each copy's cache is named by its folder as well as its version, and each
// copy clears only its own older caches.
const SCOPE = self.registration.scope;
const CACHE = `ratecalc-@VERSION@ ${SCOPE}`;
const ours = (name) => name.startsWith("ratecalc-") && name.endsWith(` ${SCOPE}`);
// Every file of this copy, with the words it ends with, which say it is of this version and
// whole (none for a picture).
const FILES = @FILES@;
// Text as a host may have rewritten it or not: its line ends and indenting do not count.
const squeezed = (text) => text.replace(/\s+/g, "");

// Resolves to the host's response for `file`, once it ends as this version's does: while a new
// version is uploaded, or while a cache in front of the host still holds some of the last
// one, the host can give another version's file under the same name, or one cut short. A response the host
// reached by a redirect (index.html sent on to ./, as many hosts do) is kept as a plain one:
// a browser serves no redirected response to a page's navigation.
function fetchChecked(request, file) {
    return fetch(request).then((response) => {
        if (!response.ok) {
            throw new Error(`${file}: HTTP ${response.status}`);
        }
        return response.blob().then((body) => {
            // The body is decoded already: the headers of its transfer no longer apply.
            const headers = new Headers(response.headers);
            headers.delete("Content-Encoding");
            headers.delete("Content-Length");
            const kept = new Response(body, {
                status: response.status,
                statusText: response.statusText,
                headers,
            });
            if (FILES[file] === null) {
                return kept;
            }
            return kept
                .clone()
                .text()
                .then((text) => {
                    if (!squeezed(text).endsWith(squeezed(FILES[file]))) {
                        throw new Error(`${file} is not ratecalc @VERSION@'s`);
                    }
                    return kept;
                });
        });
    });
}

// A new version's worker keeps its files only when every one of them is of that version: then
// it takes over at once, the page already open keeping the version it started with, and the
// next visit or launch gets the new one. Otherwise the install fails and the device stays on
// the version it has, whole; the browser tries the new one again at a later visit.
self.addEventListener("install", (event) => {
    const files = Object.keys(FILES);
    const requests = files.map((file) => new Request(file, { cache: "reload" }));
    event.waitUntil(
        Promise.all(requests.map((request, i) => fetchChecked(request, files[i])))
            .then((responses) =>
                caches
                    .open(CACHE)
                    .then((cache) =>
                        Promise.all(responses.map((response, i) => cache.put(requests[i], response))),
                    ),
            )
            .then(() => self.skipWaiting()),
    );
});

self.addEventListener("activate", (event) => {
    event.waitUntil(
        caches
            .keys()
            .then((names) =>
                Promise.all(
                    names
                        .filter((name) => ours(name) && name !== CACHE)
                        .map((name) => caches.delete(name)),
                ),
            )
            .then(() => self.clients.claim()),
    );
});

// Cache first, for this site's own files only; anything else is left to the browser (the
// page's policy allows nothing from elsewhere anyway).
self.addEventListener("fetch", (event) => {
    const request = event.request;
    if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) {
        return;
    }
    event.respondWith(
        caches
            .open(CACHE)
            .then((cache) => cache.match(request, { ignoreSearch: true }))
            .then((cached) => cached || fetch(request)),
    );
});
