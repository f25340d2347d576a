// Keeps the page's files, so that after one visit the page opens with no
// network. The build puts a digest of the files into the cache's name: a
// new build is a new worker, which fetches all of them afresh before it
// takes over from the old one (when no page of the old one is open), and
// then drops the old files. A page never mixes files of two builds.
"use strict";

const kCache = "vorna-apply-@PAGE_DIGEST@";
const kFiles = [
  "./", "index.html", "page.js", "vorna-apply.js", "vorna-apply.wasm",
  "manifest.webmanifest", "icon-32.png", "icon-256.png", "icon-512.png",
];

self.addEventListener("install", (event) => {
  // Past the browser's HTTP cache, which may still hold the old build.
  event.waitUntil(caches.open(kCache).then((cache) =>
    cache.addAll(kFiles.map((file) => new Request(file, { cache: "reload" })))));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
    names.filter((name) => name.startsWith("vorna-apply-") && name !== kCache).map((name) => caches.delete(name)))));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(event.request)));
});
