// Keeps the page's files, so that after one visit the page opens with no
// network. Online, every file comes from the server, asked again each time
// (a file that did not change costs a 304): a new build reaches a returning
// visitor on the visit after it went up, whatever the server says about
// caching. Offline, the files come from the cache of the build that was
// last installed whole.
//
// The build puts a digest of its files into this worker (a new build is a
// new worker) and the list of them in the order of the digest: the worker
// keeps them only when they are that build's, so the cache never mixes two
// builds. It fetches them past the browser's HTTP cache only as far as the
// server says they changed: what the page has just loaded is not
// downloaded again.
"use strict";

const kDigest = "@PAGE_DIGEST@";
const kCache = `vorna-apply-${kDigest}`;
const kFiles = ["@PAGE_FILES@"];
// The page itself is kept as "./"; index.html is the same file.
const kKept = kFiles.map((file) => (file === "index.html" ? "./" : file));

async function keepBuild() {
  const responses = await Promise.all(kKept.map(async (file) => {
    const response = await fetch(file, { cache: "no-cache" });
    if (!response.ok) throw new Error(`${file}: ${response.status}`);
    return response;
  }));
  const bytes = await Promise.all(responses.map((r) => r.clone().arrayBuffer()));
  const all = new Uint8Array(bytes.reduce((n, b) => n + b.byteLength, 0));
  let at = 0;
  for (const b of bytes) {
    all.set(new Uint8Array(b), at);
    at += b.byteLength;
  }
  const digest = [...new Uint8Array(await crypto.subtle.digest("SHA-256", all))]
    .map((b) => b.toString(16).padStart(2, "0")).join("").slice(0, kDigest.length);
  // Another build went up meanwhile: its own worker will keep it.
  if (digest !== kDigest) throw new Error("the files are not this build's");
  const cache = await caches.open(kCache);
  await Promise.all(kKept.map((file, i) => cache.put(file, responses[i])));
}

self.addEventListener("install", (event) => {
  // This worker serves the network's files while there is a network, so it
  // may take over from an older one at once.
  event.waitUntil(keepBuild().then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
    names.filter((name) => name.startsWith("vorna-apply-") && name !== kCache).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The build's files from the cache, the page ("./", index.html) for a
// visit to the page's own place.
async function kept(request) {
  const cache = await caches.open(kCache);
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (request.mode === "navigate" || url.href === new URL("index.html", scope).href) {
    return (await cache.match("./")) || Response.error();
  }
  return (await cache.match(request, { ignoreSearch: true })) || Response.error();
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request, { cache: "no-cache" }).catch(() => kept(request)));
});
