// What the page tests share: the built page served on 127.0.0.1, Debian's
// Chromium driven through puppeteer-core, and the headless program whose
// screenshots and files the page must match.
//
// VORNA_PAGE_DIR names the built page (index.html, page.js, vorna-apply.js
// and .wasm), VORNA_APPLY the native program.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { after, before } = require("node:test");
const { PNG } = require("pngjs");
const puppeteer = require("puppeteer-core");

const pageDir = process.env.VORNA_PAGE_DIR;
const program = process.env.VORNA_APPLY;
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
assert.ok(pageDir && fs.existsSync(path.join(pageDir, "index.html")), "VORNA_PAGE_DIR must name the built page");
assert.ok(program && fs.existsSync(program), "VORNA_APPLY must name the vorna-apply program");

function scratch(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vorna-page-${prefix}-`));
}

const kTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".wasm": "application/wasm",
  ".css": "text/css",
};

// Serves the page directory on a free port of 127.0.0.1.
async function servePage() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(pageDir, name === "/" ? "index.html" : path.normalize(name));
    if (!file.startsWith(path.resolve(pageDir)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

async function launchBrowser() {
  const args = [
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const userDataDir = scratch("profile");
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args,
    userDataDir,
    protocolTimeout: 120000,
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// The served page and a browser, for every test of the file that calls
// this: started before the first, closed after the last.
function sharePageAndBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await servePage();
    shared.chromium = await launchBrowser();
  });
  after(async () => {
    await shared.chromium.close();
    shared.server.close();
  });
  return shared;
}

// A new tab on the page; `setUp` runs before the page is loaded (emulation).
async function openPage(browser, url, setUp) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  if (setUp) await setUp(page);
  await page.goto(url, { waitUntil: "load" });
  page.problems = problems;
  return page;
}

// Downloads of this browser go to a fresh directory; `next()` waits for the
// next one to complete and gives its bytes.
async function catchDownloads(browser) {
  const dir = scratch("downloads");
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true });
  const names = new Map();
  const done = [];
  let waiting = null;
  session.on("Browser.downloadWillBegin", (e) => names.set(e.guid, e.suggestedFilename));
  session.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed") return;
    done.push(names.get(e.guid));
    if (waiting) waiting();
  });
  return {
    dir,
    async next(timeoutMillis = 20000) {
      const deadline = Date.now() + timeoutMillis;
      while (done.length === 0) {
        assert.ok(Date.now() < deadline, "no download completed");
        await new Promise((resolve) => {
          waiting = resolve;
          setTimeout(resolve, 200).unref();
        });
      }
      const name = done.shift();
      return { name, bytes: fs.readFileSync(path.join(dir, name)) };
    },
    pending: () => done.length,
    close: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// The headless run of a key script in a fresh directory (prepared by
// `prepare(dir)`): its status, its screenshot's RGBA pixels, its VORNA.APP.
function headlessRun(script, prepare) {
  const dir = scratch("headless");
  try {
    if (prepare) prepare(dir);
    const result = childProcess.spawnSync(program, ["--headless", "--screenshot", "shot.png"], {
      cwd: dir,
      input: script,
    });
    assert.ok(result.status !== null, `headless run killed by ${result.signal}`);
    const png = PNG.sync.read(fs.readFileSync(path.join(dir, "shot.png")));
    assert.equal(png.width, 720);
    assert.equal(png.height, 400);
    const appFile = path.join(dir, "VORNA.APP");
    const saved = fs.existsSync(appFile) && fs.statSync(appFile).isFile() ? fs.readFileSync(appFile) : null;
    return { status: result.status, pixels: Buffer.from(png.data), saved };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Waits until the canvas shows exactly `pixels` (RGBA, 720 x 400). The
// cursor blinks on the page as on a VGA, so a screen with the cursor in
// it matches in the half of each blink that the reference caught.
async function waitForCanvas(page, pixels, what, timeoutMillis = 20000) {
  await page.evaluate((base64) => {
    window.reference = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  }, pixels.toString("base64"));
  const compare = () => {
    const canvas = document.getElementById("screen");
    const shown = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const want = window.reference;
    let differ = 0, first = -1;
    for (let i = 0; i < want.length; i += 4) {
      if (shown[i] !== want[i] || shown[i + 1] !== want[i + 1] || shown[i + 2] !== want[i + 2] || shown[i + 3] !== want[i + 3]) {
        if (first < 0) first = i / 4;
        differ++;
      }
    }
    return { differ, first, size: [canvas.width, canvas.height] };
  };
  const deadline = Date.now() + timeoutMillis;
  let last;
  for (;;) {
    last = await page.evaluate(compare);
    if (last.differ === 0) return;
    if (Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`${what}: the canvas (${last.size}) differs from the headless screenshot in ${last.differ} pixels, ` +
              `the first at x=${last.first % 720}, y=${Math.floor(last.first / 720)}`);
}

// Keys as a keyboard sends them: named keys by their DOM names, and text as
// one key press per character (any character, as a national layout has it).
async function press(page, ...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

async function typeText(page, text) {
  const session = await page.createCDPSession();
  for (const c of text) {
    await session.send("Input.dispatchKeyEvent", { type: "keyDown", key: c, text: c, unmodifiedText: c });
    await session.send("Input.dispatchKeyEvent", { type: "keyUp", key: c });
  }
  await session.detach();
}

async function waitForState(page, state, timeoutMillis = 20000) {
  await page.waitForFunction((s) => document.body.dataset.state === s, { timeout: timeoutMillis, polling: 25 }, state);
  return page.evaluate(() => ({ ...document.body.dataset }));
}

module.exports = {
  catchDownloads,
  headlessRun,
  launchBrowser,
  openPage,
  press,
  scratch,
  servePage,
  sharePageAndBrowser,
  typeText,
  waitForCanvas,
  waitForState,
};
