// ratecalc's service worker: keeps the site in a cache named for its version and serves it
// from there, so that the installed app starts offline and never waits on the network.
"use strict";

const CACHE = "ratecalc-@VERSION@";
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
                        .filter((name) => name.startsWith("ratecalc-") && name !== CACHE)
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
