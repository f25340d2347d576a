// What the page tests share: the built page served on 127.0.0.1, Debian's
// Chromium (over CDP) and Firefox ESR (over WebDriver BiDi) driven through
// puppeteer-core, and the headless program whose screenshots and files the
// page must match.
//
// VORNA_PAGE_DIR names the built page (index.html, page.js, vorna-apply.js
// and .wasm, the manifest, the service worker and the icons), VORNA_APPLY
// the native program.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { after, before } = require("node:test");
const { PNG } = require("pngjs");
const puppeteer = require("puppeteer-core");

const pageDir = process.env.VORNA_PAGE_DIR;
const program = process.env.VORNA_APPLY;
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const firefox = process.env.FIREFOX || "/usr/bin/firefox-esr";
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
  ".png": "image/png",
  ".webmanifest": "application/manifest+json",
};

// Serves the page directory on a free port of 127.0.0.1; `requests` counts
// what was asked for, by path.
async function servePage() {
  const requests = new Map();
  const server = http.createServer((request, response) => {
    const asked = new URL(request.url, "http://x").pathname;
    requests.set(asked, (requests.get(asked) || 0) + 1);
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
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// A port of `host` that nothing listens on now, for a server that must be
// told one (busybox httpd, nginx, tools/web --port).
function freePort(host = "127.0.0.1") {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, host, () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A browser with a profile and a download directory of its own, which
// `close()` removes: `kind` "chromium" (headless unless `display` names an
// X display to show it on) or "firefox". `downloads.next()` waits for the
// next download to complete and gives its name and bytes.
async function launchBrowser({ kind = "chromium", display = null, args: extraArgs = [] } = {}) {
  const userDataDir = scratch("profile");
  const downloadDir = scratch("downloads");
  // What a browser keeps outside its profile (crash reports, dconf's cache,
  // GTK's list of recent downloads) goes there too, not into the user's home.
  const home = {
    XDG_CONFIG_HOME: path.join(userDataDir, "config"),
    XDG_CACHE_HOME: path.join(userDataDir, "cache"),
    XDG_DATA_HOME: path.join(userDataDir, "data"),
  };
  let browser;
  if (kind === "firefox") {
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: firefox,
      headless: true,
      userDataDir,
      protocolTimeout: 120000,
      env: { ...process.env, ...home },
      extraPrefsFirefox: {
        "browser.download.dir": downloadDir,
        "browser.download.folderList": 2,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.panel.shown": true,
      },
    });
  } else {
    const args = [
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: !display,
      args,
      userDataDir,
      protocolTimeout: 120000,
      env: { ...process.env, ...home, ...(display ? { DISPLAY: display } : {}) },
    });
  }
  const downloads = await watchDownloads(browser, kind, downloadDir);
  return {
    browser,
    kind,
    downloads,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
      fs.rmSync(downloadDir, { recursive: true, force: true });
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
    await shared.server.close();
  });
  return shared;
}

// Downloads land in `dir`: Chromium reports them over CDP; Firefox's are
// watched for in the directory.
async function watchDownloads(browser, kind, dir) {
  const done = [];
  let waiting = null;
  const arrived = (name) => {
    done.push(name);
    if (waiting) waiting();
  };
  if (kind === "chromium") {
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true });
    const names = new Map();
    session.on("Browser.downloadWillBegin", (e) => names.set(e.guid, e.suggestedFilename));
    session.on("Browser.downloadProgress", (e) => {
      if (e.state === "completed") arrived(names.get(e.guid));
    });
  }
  // Firefox makes an empty file of the name first and the .part beside
  // it: a download is complete when its file has bytes, no .part, and the
  // same size at two looks.
  const seen = new Set();
  const sizes = new Map();
  const look = () => {
    if (kind !== "firefox") return;
    for (const name of fs.readdirSync(dir)) {
      if (name.endsWith(".part") || seen.has(name)) continue;
      const size = fs.existsSync(path.join(dir, `${name}.part`)) ? 0 : fs.statSync(path.join(dir, name)).size;
      if (size === 0 || sizes.get(name) !== size) {
        sizes.set(name, size);
        continue;
      }
      seen.add(name);
      arrived(name);
    }
  };
  return {
    dir,
    async next(timeoutMillis = 20000) {
      const deadline = Date.now() + timeoutMillis;
      for (look(); done.length === 0; look()) {
        assert.ok(Date.now() < deadline, `no download completed (in ${dir}: ${fs.readdirSync(dir)})`);
        await new Promise((resolve) => {
          waiting = resolve;
          setTimeout(resolve, 100).unref();
        });
      }
      const name = done.shift();
      const file = path.join(dir, name);
      const bytes = fs.readFileSync(file);
      // Gone, so that the next download may take the same name.
      fs.rmSync(file);
      seen.delete(name);
      sizes.delete(name);
      return { name, bytes };
    },
    pending() {
      look();
      return done.length;
    },
  };
}

// An X server of its own (Xvfb on a free display), for a browser that
// shows its window: there Chromium finds a mouse, a fine pointer that can
// hover, as on a desktop. `close()` ends it.
async function startXvfb() {
  const server = childProcess.spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (data) => {
      text += data;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    server.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return {
    display,
    close: () => new Promise((resolve) => {
      server.on("exit", resolve);
      server.kill();
    }),
  };
}

// Chromium whose screen has `ratio` device pixels to a CSS pixel (really:
// its screenshots have them), showing its window on `display` if given.
function launchDevice(ratio, display = null) {
  return launchBrowser({ display, args: [`--force-device-scale-factor=${ratio}`] });
}

// Gives `page` a viewport of `width` x `height` CSS pixels at the device's
// own ratio; with `touch`, as a phone: a mobile viewport and touch events.
// (The emulation lasts as long as the CDP session that set it.)
async function setView(page, { width, height, touch }) {
  page.viewSession ||= await page.createCDPSession();
  await page.viewSession.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 0, mobile: !!touch });
  await page.viewSession.send("Emulation.setTouchEmulationEnabled", { enabled: !!touch, maxTouchPoints: touch ? 5 : 1 });
}

// Set up before a page loads: `setHidden(true)` in the page makes it out
// of sight as another tab would (document.hidden, visibilitychange).
function fakeVisibility(page) {
  return page.evaluateOnNewDocument(() => {
    let hidden = false;
    Object.defineProperty(document, "hidden", { get: () => hidden });
    Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
    window.setHidden = (value) => {
      hidden = value;
      document.dispatchEvent(new Event("visibilitychange"));
    };
  });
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

// Waits until the screen shows exactly `pixels` (RGBA, 720 x 400), each
// dot enlarged to the whole number of pixels the page chose (the canvas and
// the cursor's cell over it, before the browser smooths them, which
// checkEvenDots looks at). The cursor blinks on the page as on a VGA, so a
// screen with the cursor in it matches in the half of each blink that the
// reference caught.
async function waitForCanvas(page, pixels, what, timeoutMillis = 20000) {
  await page.evaluate((base64) => {
    window.reference = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  }, pixels.toString("base64"));
  const compare = () => {
    const canvas = vornaPage.shownPixels();
    const wide = canvas.width / 720, high = canvas.height / 400;
    const shown = canvas.data;
    const want = window.reference;
    let differ = 0, first = -1;
    for (let y = 0; y < canvas.height; y++) {
      const row = Math.floor(y / high) * 720;
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4, j = (row + Math.floor(x / wide)) * 4;
        if (shown[i] !== want[j] || shown[i + 1] !== want[j + 1] || shown[i + 2] !== want[j + 2] || shown[i + 3] !== want[j + 3]) {
          if (first < 0) first = j / 4;
          differ++;
        }
      }
    }
    return { differ, first, size: [canvas.width, canvas.height], whole: Number.isInteger(wide) && Number.isInteger(high) };
  };
  const deadline = Date.now() + timeoutMillis;
  let last;
  for (;;) {
    last = await page.evaluate(compare);
    if (last.differ === 0 && last.whole) return;
    if (Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`${what}: the canvas (${last.size}) differs from the headless screenshot in ${last.differ} pixels, ` +
              `the first at dot x=${last.first % 720}, y=${Math.floor(last.first / 720)}`);
}

// Keys as a keyboard sends them: named keys by their DOM names, and text as
// one key press per character (any character, as a national layout has it).
async function press(page, ...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

// Text typed key by key: over CDP each character as a key that has it as
// its text (any character, as a national layout has it); over BiDi as the
// keyboard's own keys.
async function typeText(page, text) {
  if (page.browser().protocol !== "cdp") {
    await page.keyboard.type(text);
    return;
  }
  const session = await page.createCDPSession();
  for (const c of text) {
    await session.send("Input.dispatchKeyEvent", { type: "keyDown", key: c, text: c, unmodifiedText: c });
    await session.send("Input.dispatchKeyEvent", { type: "keyUp", key: c });
  }
  await session.detach();
}

// Waits until a form is open and the keys go to the textarea there, where
// composed characters land (elsewhere the screen has the focus).
async function waitForTyping(page, timeoutMillis = 20000) {
  await page.waitForFunction(() => document.activeElement.id === "typing", { timeout: timeoutMillis, polling: 25 });
}

// A form's answers, each typed and ended with Enter.
async function typeAnswers(page, answers) {
  for (const answer of answers) {
    await typeText(page, answer);
    await page.keyboard.press("Enter");
  }
}

async function waitForState(page, state, timeoutMillis = 20000) {
  await page.waitForFunction((s) => document.body.dataset.state === s, { timeout: timeoutMillis, polling: 25 }, state);
  return page.evaluate(() => ({ ...document.body.dataset }));
}

// The screen as a page screenshot shows it (Chromium, in device pixels),
// checked dot by dot against `pixels` (RGBA, 720 x 400) along each axis:
// where the shown size is a whole multiple of the dots, every dot column
// (row) is exactly that many pixels and its own colour; where it is not,
// the picture is smoothed: every pixel lies between the colours of the dots
// it covers, and a pixel that an edge between two unlike dots cuts well
// inside is a blend of the two, never one or the other as uneven
// nearest-neighbour scaling would make it. Fails with what it found.
async function checkEvenDots(page, pixels, what) {
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const box = await page.evaluate(() => document.getElementById("screen").getBoundingClientRect().toJSON());
  const session = await page.createCDPSession();
  const { data } = await session.send("Page.captureScreenshot", { format: "png" });
  await session.detach();
  const shot = PNG.sync.read(Buffer.from(data, "base64"));
  const cssWidth = await page.evaluate(() => document.documentElement.clientWidth);
  assert.ok(Math.abs(shot.width - cssWidth * ratio) < 2,
            `the screenshot is ${shot.width} pixels wide, not the device's ${cssWidth * ratio}: launch with --force-device-scale-factor`);
  const left = Math.round(box.left * ratio), top = Math.round(box.top * ratio);
  const width = Math.round(box.width * ratio), height = Math.round(box.height * ratio);
  const ref = (x, y) => pixels.subarray((y * 720 + x) * 4, (y * 720 + x) * 4 + 3);
  const got = (X, Y) => shot.data.subarray((Y * shot.width + X) * 4, (Y * shot.width + X) * 4 + 3);
  const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
  const report = [];

  // One axis: `dots` dots shown over `length` pixels; `line(d)` gives the
  // colour of dot d and `shown(P)` the pixel P along a line through dots
  // whose neighbours across the axis look the same (so that smoothing
  // across it changes nothing).
  function axis(name, dots, length, lines) {
    const whole = length % dots === 0;
    let wrong = 0, cut = 0, blended = 0, outside = 0;
    for (const { dot, shown } of lines) {
      for (let P = 0; P < length; P++) {
        const u0 = (P * dots) / length, u1 = ((P + 1) * dots) / length;
        const c = shown(P);
        if (whole) {
          if (!same(c, dot(Math.floor(u0)))) wrong++;
          continue;
        }
        const from = Math.max(0, Math.floor(u0) - 1), to = Math.min(dots - 1, Math.ceil(u1));
        for (let k = 0; k < 3; k++) {
          let low = 255, high = 0;
          for (let d = from; d <= to; d++) {
            low = Math.min(low, dot(d)[k]);
            high = Math.max(high, dot(d)[k]);
          }
          if (c[k] < low - 2 || c[k] > high + 2) {
            outside++;
            break;
          }
        }
        // An edge between dots e - 1 and e near the middle of this pixel.
        const e = Math.round((u0 + u1) / 2);
        const at = ((e * length) / dots) - P;
        if (e < 1 || e >= dots || at < 0.2 || at > 0.8) continue;
        const a = dot(e - 1), b = dot(e);
        const k = [0, 1, 2].reduce((m, i) => (Math.abs(a[i] - b[i]) > Math.abs(a[m] - b[m]) ? i : m), 0);
        if (Math.abs(a[k] - b[k]) < 64) continue;
        cut++;
        if (Math.min(Math.abs(c[k] - a[k]), Math.abs(c[k] - b[k])) >= 8) blended++;
      }
    }
    if (whole && wrong) report.push(`${name}: ${wrong} pixels are not their dot's colour at ${length / dots} pixels a dot`);
    if (!whole && outside) report.push(`${name}: ${outside} pixels are not between the colours of their dots`);
    if (!whole && cut < 10) report.push(`${name}: only ${cut} edges to judge the smoothing by`);
    if (!whole && blended < cut * 0.9) report.push(`${name}: ${cut - blended} of ${cut} cut pixels are not blended (uneven dots)`);
    return { whole, cut, blended };
  }

  // Lines through the picture whose dots match their neighbours across.
  const rows = [], columns = [];
  for (let y = 1; y < 399; y++) {
    let plain = true;
    for (let x = 0; x < 720 && plain; x++) plain = same(ref(x, y - 1), ref(x, y)) && same(ref(x, y + 1), ref(x, y));
    let edges = 0;
    for (let x = 1; x < 720; x++) if (!same(ref(x - 1, y), ref(x, y))) edges++;
    if (plain && edges > 0) rows.push(y);
  }
  for (let x = 1; x < 719; x++) {
    let plain = true;
    for (let y = 0; y < 400 && plain; y++) plain = same(ref(x - 1, y), ref(x, y)) && same(ref(x + 1, y), ref(x, y));
    let edges = 0;
    for (let y = 1; y < 400; y++) if (!same(ref(x, y - 1), ref(x, y))) edges++;
    if (plain && edges > 0) columns.push(x);
  }
  const across = axis("columns", 720, width, rows.map((y) => ({
    dot: (x) => ref(x, y),
    shown: (P) => got(left + P, top + Math.floor(((y + 0.5) * height) / 400)),
  })));
  const down = axis("rows", 400, height, columns.map((x) => ({
    dot: (y) => ref(x, y),
    shown: (P) => got(left + Math.floor(((x + 0.5) * width) / 720), top + P),
  })));
  assert.ok(report.length === 0, `${what} (${width} x ${height} device pixels at ${left},${top}): ${report.join("; ")}`);
  return { width, height, across, down };
}

module.exports = {
  checkEvenDots,
  fakeVisibility,
  freePort,
  headlessRun,
  launchBrowser,
  launchDevice,
  setView,
  startXvfb,
  openPage,
  press,
  scratch,
  servePage,
  sharePageAndBrowser,
  typeAnswers,
  typeText,
  waitForCanvas,
  waitForState,
  waitForTyping,
};
