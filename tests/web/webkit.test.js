// The page in a third engine: WebKitGTK's MiniBrowser on an Xvfb of the
// test's own, driven through WebKitWebDriver (W3C WebDriver over HTTP; the
// few commands used here need no client library). tools/web's bundle,
// served by tools/web's server, opens and runs, takes keys, and a new
// bundle unpacked over it reaches the returning visitor on the next visit.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { serveSite } = require("./audit");
const h = require("./harness");

const kMiniBrowser = process.env.MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const bundle = process.env.VORNA_PAGE_BUNDLE;
assert.ok(bundle && fs.existsSync(bundle), "VORNA_PAGE_BUNDLE must name the page's bundle");

const pause = (millis) => new Promise((resolve) => setTimeout(resolve, millis));
let xvfb, driver, base, session;
const work = h.scratch("webkit");


async function command(method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`WebDriver ${method} ${route}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}
const run = (script, ...args) => command("POST", `/session/${session}/execute/async`, {
  script: `const done = arguments[arguments.length - 1]; Promise.resolve((${script})(...Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e) }));`,
  args,
});

async function waitFor(script, what, timeoutMillis = 30000) {
  const deadline = Date.now() + timeoutMillis;
  for (;;) {
    const value = await run(script);
    if (value && !value.error) return value;
    assert.ok(Date.now() < deadline, `${what}: ${JSON.stringify(value)}`);
    await pause(100);
  }
}

before(async () => {
  xvfb = await h.startXvfb();
  const port = await h.freePort();
  // In a process group of its own, with the browser and WebKit's processes
  // that it starts, so that all of them are ended at the end.
  driver = childProcess.spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "pipe"], detached: true,
    env: { ...process.env, DISPLAY: xvfb.display, HOME: work, XDG_RUNTIME_DIR: work, XDG_CONFIG_HOME: path.join(work, "config"),
           XDG_CACHE_HOME: path.join(work, "cache"), XDG_DATA_HOME: path.join(work, "data") },
  });
  base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await command("GET", "/status");
      break;
    } catch (error) {
      assert.ok(i < 200 && driver.exitCode === null, `WebKitWebDriver does not answer: ${error}`);
      await pause(50);
    }
  }
  const created = await command("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: kMiniBrowser, args: ["--automation"] } } },
  });
  session = created.sessionId;
});

// Whether any process of the group `id` is left.
function groupLeft(id) {
  try {
    process.kill(-id, 0);
    return true;
  } catch {
    return false;
  }
}

after(async () => {
  if (session) await command("DELETE", `/session/${session}`).catch(() => {});
  // Every process of the driver's group gone before its files are removed:
  // one still writing its shader cache made the removal fail.
  if (driver && groupLeft(driver.pid)) {
    process.kill(-driver.pid, "SIGTERM");
    for (let i = 0; i < 100 && groupLeft(driver.pid); i++) await pause(50);
    if (groupLeft(driver.pid)) process.kill(-driver.pid, "SIGKILL");
    for (let i = 0; i < 100 && groupLeft(driver.pid); i++) await pause(50);
  }
  if (xvfb) await xvfb.close();
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
});

test("WebKitGTK: the bundle opens and runs, takes keys, and a new bundle reaches the returning visitor", async () => {
  const site = path.join(work, "site");
  fs.mkdirSync(site);
  childProcess.execFileSync("tar", ["-xzf", bundle, "-C", site]);
  const server = await serveSite(site);
  try {
    await command("POST", `/session/${session}/url`, { url: server.url });
    await waitFor(() => document.body.dataset.firstFrame && !document.getElementById("words-menu").hidden && vornaPage.framesShown,
                  "the menu never showed");
    assert.equal(await run(() => document.getElementById("problem").hidden), true);
    // Down moves the bar: the words follow the program.
    await command("POST", `/session/${session}/actions`, { actions: [{
      type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE015" }, { type: "keyUp", value: "\uE015" }],
    }] });
    await waitFor(() => document.querySelector("#words li[aria-current]")?.textContent === "Apply as a Coder", "Down did not move the bar");
    // The worker has kept the build, where WebKit keeps one.
    const kept = await run(async () => ("serviceWorker" in navigator ? (await navigator.serviceWorker.ready, "worker") : "none"));
    console.log(`WebKitGTK ${await run(() => navigator.userAgent)}: service worker: ${kept}`);

    // The next bundle: a new page of the same size, unpacked over the old.
    const html = fs.readFileSync(path.join(site, "index.html"), "utf8");
    const title = /<title>([^<]*)<\/title>/.exec(html)[1];
    const newTitle = title.replace(/r$/, "R");
    for (const suffix of [".gz", ".br"]) fs.rmSync(path.join(site, `index.html${suffix}`));
    fs.writeFileSync(path.join(site, "index.html"), html.replace(`<title>${title}</title>`, `<title>${newTitle}</title>`));
    const later = new Date(Date.now() + 5000);
    fs.utimesSync(path.join(site, "index.html"), later, later);
    await command("POST", `/session/${session}/url`, { url: "about:blank" });
    await command("POST", `/session/${session}/url`, { url: server.url });
    await waitFor(() => document.body.dataset.firstFrame, "the second visit never showed the program");
    assert.equal(await command("GET", `/session/${session}/title`), newTitle, `the returning visitor got the old page (${kept})`);
  } finally {
    await server.close();
  }
});
