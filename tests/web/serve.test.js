// tools/web as a person starts it: it builds the page (from the build trees
// the page's build left, VORNA_WEB_BUILD) and serves it on the port and
// address asked for, each file compressed where the browser takes that,
// with its type, a validator and Cache-Control; a port that is taken, or
// one that is no port, is one line. The README's figure for what the page
// costs over the wire is what it costs here.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const zlib = require("node:zlib");
const { after, before, test } = require("node:test");
const h = require("./harness");

const root = path.join(__dirname, "..", "..");
const env = { ...process.env, VORNA_NO_INSTALL: "1", PORT: "" };
assert.ok(env.VORNA_WEB_BUILD, "VORNA_WEB_BUILD must name the page's build trees");


// tools/web with `args`, until it says where it serves (then `stop()` ends
// it) or ends by itself.
function startWeb(args) {
  const child = childProcess.spawn("bash", [path.join(root, "tools", "web"), ...args],
                                   { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let stdout = "", stderr = "";
  child.stdout.on("data", (d) => { stdout += d; });
  child.stderr.on("data", (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on("exit", (status) => resolve(status)));
  return new Promise((resolve) => {
    const look = setInterval(() => {
      if (/Serving it on/.test(stdout) && /\n\s*$/.test(stdout)) {
        clearInterval(look);
        resolve({ stdout, stderr: () => stderr, stop: () => { process.kill(-child.pid, "SIGINT"); return ended; } });
      }
    }, 20);
    ended.then((status) => {
      clearInterval(look);
      resolve({ status, stdout, stderr: () => stderr });
    });
  });
}

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (response) => {
      const parts = [];
      response.on("data", (d) => parts.push(d));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
    }).on("error", reject);
  });
}

let served, port, site;

before(async () => {
  port = await h.freePort();
  served = await startWeb(["--port", String(port)]);
  assert.equal(served.status, undefined, `tools/web ended: ${served.stderr()}`);
  site = path.join(env.VORNA_WEB_BUILD, "site");
});

after(async () => {
  if (served.stop) await served.stop();
});

test("tools/web --port serves there, each file compressed as the browser takes it, with its type and cache headers", async () => {
  assert.equal(served.stdout.trim().split("\n").pop(), `Serving it on http://127.0.0.1:${port}/ (Ctrl-C stops)`);
  const url = `http://127.0.0.1:${port}/`;
  const cases = [
    // path, what the browser takes, the coding and type it gets
    ["", "gzip, deflate, br, zstd", "br", "text/html; charset=utf-8", "index.html"],
    ["page.js", "gzip, deflate, br", "br", "text/javascript; charset=utf-8"],
    ["vorna-apply.wasm", "gzip", "gzip", "application/wasm"],
    ["vorna-apply.wasm", "br;q=0, gzip;q=0.5", "gzip", "application/wasm"],
    ["vorna-apply.js", "", undefined, "text/javascript; charset=utf-8"],
    ["manifest.webmanifest", "br", "br", "application/manifest+json"],
    ["icon-512.png", "gzip, br", undefined, "image/png"],
  ];
  for (const [name, takes, coding, type, file = name] of cases) {
    const got = await get(url + name, takes ? { "Accept-Encoding": takes } : {});
    const what = `${name || "/"} taking "${takes}"`;
    assert.equal(got.status, 200, what);
    assert.equal(got.headers["content-encoding"], coding, what);
    assert.equal(got.headers["content-type"], type, what);
    assert.equal(got.headers["cache-control"], "no-cache", what);
    const body = coding === "br" ? zlib.brotliDecompressSync(got.body) : coding === "gzip" ? zlib.gunzipSync(got.body) : got.body;
    assert.ok(body.equals(fs.readFileSync(path.join(site, file))), `${what}: not the file`);
    // Asked again with its validator: nothing more is sent.
    const again = await get(url + name, { "Accept-Encoding": takes, "If-None-Match": got.headers.etag });
    assert.deepEqual([again.status, again.body.length], [304, 0], what);
  }
  // One coding's ETag is not another's.
  const [br, gzip] = [await get(`${url}page.js`, { "Accept-Encoding": "br" }), await get(`${url}page.js`, { "Accept-Encoding": "gzip" })];
  assert.notEqual(br.headers.etag, gzip.headers.etag);
  for (const outside of ["../CMakeCache.txt", "%2e%2e/CMakeCache.txt", "page/", "nothing.js"]) {
    assert.equal((await get(url + outside)).status, 404, outside);
  }
});

test("a port that is taken, or no port, is one line and no traceback; --host takes the address", async () => {
  const taken = net.createServer();
  await new Promise((resolve) => taken.listen(0, "127.0.0.1", resolve));
  const takenPort = taken.address().port;
  const cases = [
    [["--port", String(takenPort)], 1, `tools/web: port ${takenPort} of 127.0.0.1 is taken (another server listens there); choose another with --port N`],
    [["--port", "eighty"], 2, "tools/web: --port takes a port number (1-65535), not 'eighty'"],
    [["--port", "70000"], 2, "tools/web: --port takes a port number (1-65535), not '70000'"],
    [["--host", "192.0.2.1", "--port", "8000"], 1, "tools/web: port 8000 of 192.0.2.1 cannot be had: this machine has no address 192.0.2.1"],
  ];
  try {
    for (const [args, status, line] of cases) {
      const run = await startWeb(args);
      if (run.stop) await run.stop();
      assert.equal(run.status, status, `${args.join(" ")}: ${run.stdout}`);
      assert.equal(run.stderr().trim(), line, args.join(" "));
      assert.doesNotMatch(run.stdout, /Serving it on/, args.join(" "));
    }
  } finally {
    taken.close();
  }
  // Every address: the lines name this machine's, and 127.0.0.1 answers.
  const everyPort = await h.freePort("0.0.0.0");
  const every = await startWeb(["--host", "0.0.0.0", "--port", String(everyPort)]);
  try {
    assert.match(every.stdout, new RegExp(`Serving it on port ${everyPort} of every address of this machine \\(Ctrl-C stops\\):\\n(  http://\\S+\\n)*  http://127\\.0\\.0\\.1:${everyPort}/\\n`));
    assert.equal((await get(`http://127.0.0.1:${everyPort}/`)).status, 200);
  } finally {
    await every.stop();
  }
});

test("the README's figure for what the page costs over the wire is what tools/web sends a browser", async () => {
  // What a browser loads for the page to run: the page, its script, the
  // program's script and its code, as Chromium asks for them.
  let bytes = 0;
  for (const name of ["", "page.js", "vorna-apply.js", "vorna-apply.wasm"]) {
    const got = await get(`http://127.0.0.1:${port}/${name}`, { "Accept-Encoding": "gzip, deflate, br, zstd" });
    bytes += got.body.length;
  }
  const readme = fs.readFileSync(path.join(root, "README.md"), "utf8");
  const figure = /(\d+) kB over the wire/.exec(readme);
  assert.ok(figure, "the README gives no figure for the page's size over the wire");
  // Near enough for a figure in a README: within 5 %.
  assert.ok(Math.abs(bytes / 1000 - Number(figure[1])) <= Number(figure[1]) * 0.05,
            `the README says ${figure[1]} kB over the wire; tools/web sends ${(bytes / 1000).toFixed(1)} kB`);
});
