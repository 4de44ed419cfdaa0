// ratecalc's service worker: keeps the site in a cache named for its copy and serves it
// from there, so that the installed app starts offline and never waits on the network.
"use strict";

// A site can hold several copies (1.0 beside 1.1, or two departments'), and caches belong to
// the whole site: each copy's cache is named by its folder as well as its version, and each
// copy clears only its own older caches.
const SCOPE = self.registration.scope;
const CACHE = `ratecalc-@VERSION@ ${SCOPE}`;
const ours = (name) => name.startsWith("ratecalc-") && name.endsWith(` ${SCOPE}`);
const FILES = @FILES@;

// A new version's worker fills its own cache and takes over at once; the page already open
// keeps running the version it started with, and the next visit or launch gets the new one.
self.addEventListener("install", (event) => {
    event.waitUntil(
        caches
            .open(CACHE)
            .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: "reload" }))))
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
