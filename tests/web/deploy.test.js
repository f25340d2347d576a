// The page deployed as its users deploy it: tools/web's bundle unpacked
// into a directory that a real server serves (Python's http.server,
// busybox httpd, nginx with the settings of docs/hosting/), visited in
// Chromium and Firefox ESR. A new bundle unpacked over the old one reaches
// the returning visitor on the next visit, with its service worker or
// without one; the first visit transfers each file once.
//
// VORNA_PAGE_BUNDLE names the bundle that tools/web made.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const { after, before, test } = require("node:test");
const h = require("./harness");

const bundle = process.env.VORNA_PAGE_BUNDLE;
const docs = path.join(__dirname, "..", "..", "docs", "hosting");
assert.ok(bundle && fs.existsSync(bundle), "VORNA_PAGE_BUNDLE must name the page's bundle");

const menu = h.headlessRun("").pixels;
const pause = (millis) => new Promise((resolve) => setTimeout(resolve, millis));

function run(command, args, options = {}) {
  const result = childProcess.spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}


async function waitForPort(port, child, what) {
  for (let i = 0; i < 200; i++) {
    assert.equal(child.exitCode, null, `${what} ended: ${child.stderrText || ""}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await pause(25);
  }
  assert.fail(`${what} does not listen on ${port}`);
}

// Each server serves `dir`; `responses()` gives what it answered so far,
// as [path, status] pairs from its own log.
const kServers = {
  async python(dir, scratch) {
    const child = childProcess.spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir],
                                     { stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    child.stderr.on("data", (d) => { log += d; });
    const port = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (d) => {
        text += d;
        const found = /port (\d+)/.exec(text);
        if (found) resolve(Number(found[1]));
      });
      child.on("exit", () => reject(new Error(`python3 -m http.server ended: ${log}`)));
    });
    return {
      child, port,
      responses: () => [...log.matchAll(/"GET (\S+) HTTP\/[\d.]+" (\d{3})/g)].map((m) => [m[1], Number(m[2])]),
    };
  },
  async busybox(dir, scratch) {
    // Without the settings of docs/hosting (no types for .wasm and
    // .webmanifest): the page must do without them.
    const port = await h.freePort();
    const child = childProcess.spawn("busybox", ["httpd", "-f", "-vv", "-p", `127.0.0.1:${port}`, "-h", dir,
                                                 "-c", path.join(scratch, "none.conf")],
                                     { stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    child.stderr.on("data", (d) => { log += d; });
    await waitForPort(port, child, "busybox httpd");
    return {
      child, port,
      responses() {
        const asked = new Map();
        const out = [];
        for (const line of log.split("\n")) {
          const m = /^(\S+): (url|response):(\S+)/.exec(line);
          if (!m) continue;
          if (m[2] === "url") asked.set(m[1], m[3]);
          else if (asked.has(m[1])) out.push([asked.get(m[1]), Number(m[3])]);
        }
        return out;
      },
    };
  },
  async nginx(dir, scratch) {
    const port = await h.freePort();
    const prefix = path.join(scratch, "nginx");
    fs.mkdirSync(path.join(prefix, "temp"), { recursive: true });
    const log = path.join(prefix, "access.log");
    fs.writeFileSync(path.join(prefix, "nginx.conf"), `
load_module /usr/lib/nginx/modules/ngx_http_brotli_static_module.so;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 64; }
http {
  log_format served '$uri $status $body_bytes_sent';
  access_log ${log} served;
  client_body_temp_path ${prefix}/temp/body;
  proxy_temp_path ${prefix}/temp/proxy;
  fastcgi_temp_path ${prefix}/temp/fastcgi;
  uwsgi_temp_path ${prefix}/temp/uwsgi;
  scgi_temp_path ${prefix}/temp/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${dir};
    include ${path.join(docs, "nginx.conf")};
  }
}
`);
    const child = childProcess.spawn("nginx", ["-p", prefix, "-e", path.join(prefix, "error.log"), "-c", path.join(prefix, "nginx.conf"),
                                               "-g", "daemon off; master_process off;"],
                                     { stdio: ["ignore", "ignore", "pipe"] });
    child.stderr.on("data", (d) => { child.stderrText = (child.stderrText || "") + d; });
    await waitForPort(port, child, "nginx");
    return {
      child, port,
      responses: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "").split("\n").filter(Boolean)
        .map((line) => line.split(" ")).map(([uri, status]) => [uri, Number(status)]),
    };
  },
};

// The worker's digest of the files in `dir`, as tools/web makes it: their
// bytes one after the other, in the order the worker lists them.
function digestOf(dir, worker) {
  const files = JSON.parse(/const kFiles = (\[[^\]]*\]);/.exec(worker)[1]);
  const sum = crypto.createHash("sha256");
  for (const file of files) sum.update(fs.readFileSync(path.join(dir, file)));
  return sum.digest("hex").slice(0, 16);
}

// The worker of `from` with the digest of the files in `dir`, written there.
function stampWorker(dir, from) {
  const worker = fs.readFileSync(path.join(from, "service-worker.js"), "utf8");
  const digest = digestOf(dir, worker);
  fs.writeFileSync(path.join(dir, "service-worker.js"), worker.replace(/const kDigest = "[0-9a-f]+";/, `const kDigest = "${digest}";`));
  return digest;
}

// Bundle B: bundle A as the next build makes it, with a new index.html of
// the same size (so that only a time or a digest tells it from A's) and a
// worker of the same size with the new digest; the files that changed carry
// a later time, the others A's, as tools/web leaves them.
let bundleB, titleA, titleB, digestA, digestB;
const work = h.scratch("deploy");

before(() => {
  const a = path.join(work, "a");
  fs.mkdirSync(a);
  run("tar", ["-xzf", bundle, "-C", a]);
  // The bundle's files carry real times, not one of its own making.
  const newest = Math.max(...fs.readdirSync(a).map((f) => fs.statSync(path.join(a, f)).mtimeMs));
  const oldest = Math.min(...fs.readdirSync(a).map((f) => fs.statSync(path.join(a, f)).mtimeMs));
  assert.ok(oldest > Date.UTC(2020, 0, 1) && newest <= Date.now() + 1000, `the bundle's files are dated ${new Date(oldest)}`);
  digestA = /const kDigest = "([0-9a-f]+)";/.exec(fs.readFileSync(path.join(a, "service-worker.js"), "utf8"))[1];
  assert.equal(digestOf(a, fs.readFileSync(path.join(a, "service-worker.js"), "utf8")), digestA, "the worker's digest is not its files'");

  const b = path.join(work, "b");
  fs.cpSync(a, b, { recursive: true, preserveTimestamps: true });
  const html = fs.readFileSync(path.join(b, "index.html"), "utf8");
  titleA = /<title>([^<]*)<\/title>/.exec(html)[1];
  titleB = titleA.replace(/r$/, "R");
  assert.notEqual(titleA, titleB);
  fs.writeFileSync(path.join(b, "index.html"), html.replace(`<title>${titleA}</title>`, `<title>${titleB}</title>`));
  for (const suffix of [".gz", ".br"]) fs.rmSync(path.join(b, `index.html${suffix}`));
  run("gzip", ["-9nk", path.join(b, "index.html")]);
  run("brotli", ["-q", "11", "-k", path.join(b, "index.html")]);
  digestB = stampWorker(b, a);
  for (const suffix of [".gz", ".br"]) fs.rmSync(path.join(b, `service-worker.js${suffix}`));
  run("gzip", ["-9nk", path.join(b, "service-worker.js")]);
  run("brotli", ["-q", "11", "-k", path.join(b, "service-worker.js")]);
  assert.equal(fs.statSync(path.join(b, "service-worker.js")).size, fs.statSync(path.join(a, "service-worker.js")).size);
  assert.equal(fs.statSync(path.join(b, "index.html")).size, fs.statSync(path.join(a, "index.html")).size);
  // Deployed a while after A: later than every file of A by a few seconds.
  const later = new Date(Math.max(Date.now(), newest + 5000));
  for (const name of ["index.html", "service-worker.js"]) {
    for (const suffix of ["", ".gz", ".br"]) fs.utimesSync(path.join(b, name + suffix), later, later);
  }
  bundleB = path.join(work, "b.tar.gz");
  run("tar", ["-C", b, "-czf", bundleB, "."]);
});

after(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

// A visit: the page opens, the program shows its menu, and (where the
// browser keeps the page) the worker has kept the build it came with.
async function visit(browser, url, digest) {
  const page = await h.openPage(browser, url);
  await h.waitForCanvas(page, menu, "menu");
  const title = await page.title();
  if (digest) {
    await page.waitForFunction(async (name) => (await caches.keys()).includes(name),
                               { timeout: 20000, polling: 100 }, `vorna-apply-${digest}`);
  }
  const problems = page.problems;
  await page.close();
  return { title, problems };
}

for (const kind of ["chromium", "firefox"]) {
  for (const serverName of Object.keys(kServers)) {
    test(`${kind}, ${serverName}: a new bundle reaches the returning visitor on the next visit; the first transfers each file once`, async () => {
      const scratch = fs.mkdtempSync(path.join(work, `${kind}-${serverName}-`));
      const site = path.join(scratch, "site");
      fs.mkdirSync(site);
      fs.writeFileSync(path.join(scratch, "none.conf"), "");
      run("tar", ["-xzf", bundle, "-C", site]);
      const server = await kServers[serverName](site, scratch);
      const browser = await h.launchBrowser({ kind });
      try {
        const url = `http://127.0.0.1:${server.port}/`;
        const first = await visit(browser.browser, url, digestA);
        assert.equal(first.title, titleA);
        assert.deepEqual(first.problems.filter((p) => !/favicon/.test(p)), []);
        const counts = new Map();
        for (const [asked, status] of server.responses()) {
          if (status === 200) counts.set(asked, (counts.get(asked) || 0) + 1);
        }
        const twice = [...counts].filter(([, n]) => n > 1);
        assert.deepEqual(twice, [], `downloaded more than once on the first visit: ${JSON.stringify(server.responses())}`);
        assert.ok(counts.get("/vorna-apply.wasm") === 1, `the program's code was not downloaded: ${JSON.stringify(server.responses())}`);

        // Deployed as a host would: the new bundle unpacked over the old.
        run("tar", ["-xzf", bundleB, "-C", site]);
        const second = await visit(browser.browser, url, digestB);
        assert.equal(second.title, titleB, "the returning visitor got the old page");
        // And once more: the new worker has taken over and dropped the old build.
        const page = await h.openPage(browser.browser, url);
        await h.waitForCanvas(page, menu, "menu, third visit");
        assert.equal(await page.title(), titleB);
        await page.waitForFunction(async (name) => {
          const kept = (await caches.keys()).filter((n) => n.startsWith("vorna-apply-"));
          return kept.length === 1 && kept[0] === name;
        }, { timeout: 20000, polling: 100 }, `vorna-apply-${digestB}`);
        await page.close();
      } finally {
        await browser.close();
        server.child.kill();
        fs.rmSync(scratch, { recursive: true, force: true });
      }
    });
  }
}
