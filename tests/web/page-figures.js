// Prints the page's figures: the size of what loads (.js + .wasm), the time
// from navigation to the first frame on the canvas (also over a slow link,
// served compressed by tools/web and not by Python), the opening on slower
// CPUs, how busy the page is while the program waits at the menu and in a
// form with the cursor blinking (Chromium's TaskDuration: the renderer's
// main thread), what a blink redraws, what typing costs (also with the
// accessibility tree built, as for a screen reader), and what a long paste
// costs. A benchmark, not a test:
//
//   VORNA_PAGE_DIR=DIR VORNA_APPLY=build/release/vorna-apply node tests/web/page-figures.js [SECONDS]
//
// SECONDS (default 10) is how long each busy figure is taken over. Run it
// on an older page (VORNA_PAGE_DIR) to compare: figures its page cannot
// give are left out.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const { serveSite } = require("./audit");

// Python's own server on `dir`, as someone serving the page by hand would.
function servePython(dir) {
  const child = require("node:child_process").spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir],
                                                    { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      const found = /port (\d+)/.exec(text);
      if (found) resolve({ url: `http://127.0.0.1:${found[1]}/`, close: () => new Promise((done) => { child.on("exit", done); child.kill(); }) });
    });
  });
}

const seconds = Number(process.argv[2] || 10);
const protocolTimeout = 120000;  // as the harness launches the browser

const pause = (millis) => new Promise((resolve) => setTimeout(resolve, millis));

// Milliseconds of the renderer's main thread spent on tasks while `during`
// runs, as Chromium counts them.
async function busy(page, during) {
  const session = await page.createCDPSession();
  await session.send("Performance.enable");
  const taken = async () => (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const before = await taken();
  await during();
  const spent = (await taken()) - before;
  await session.detach();
  return spent * 1000;
}

// Waits until the program has shown no new frame for `quiet` ms: it has
// read every key and waits for the next.
async function settled(page, quiet = 1000) {
  let last = -1;
  for (;;) {
    const frames = await page.evaluate(() => vornaPage.framesShown + ":" + vornaPage.lastShownAt);
    if (frames === last) return;
    last = frames;
    await pause(quiet);
  }
}

async function main() {
  const size = (name) => fs.statSync(path.join(process.env.VORNA_PAGE_DIR, name)).size;
  const js = size("vorna-apply.js") + size("page.js");
  const wasm = size("vorna-apply.wasm");
  console.log(`page: ${(js / 1024).toFixed(1)} KiB of script (vorna-apply.js + page.js), ` +
              `${(wasm / 1024).toFixed(1)} KiB of wasm, ${((js + wasm) / 1024).toFixed(1)} KiB in all ` +
              `(index.html ${size("index.html")} bytes)`);

  const server = await h.servePage();
  const chromium = await h.launchBrowser();
  try {
    const times = [];
    for (let i = 0; i < 7; i++) {
      const page = await h.openPage(chromium.browser, server.url, (p) => p.setBypassServiceWorker(true));
      await page.waitForFunction(() => document.body.dataset.firstFrame, { polling: 10 });
      times.push(Number(await page.evaluate(() => document.body.dataset.firstFrame)));
      await page.close();
    }
    times.sort((a, b) => a - b);
    console.log(`load to first frame (from 127.0.0.1): median ${times[3].toFixed(1)} ms, ` +
                `best ${times[0].toFixed(1)} ms, worst ${times[6].toFixed(1)} ms of ${times.length}`);

    // A first visit over a slow phone link (1.6 Mbit/s, 150 ms), served by
    // tools/web (each file compressed) and by Python's http.server (none):
    // what the page itself downloads and when its first frame comes.
    for (const [name, start] of [["tools/web", () => serveSite(process.env.VORNA_PAGE_DIR)],
                                 ["python3 -m http.server", () => servePython(process.env.VORNA_PAGE_DIR)]]) {
      const site = await start();
      const page = await chromium.browser.newPage();
      const cdp = await page.createCDPSession();
      await cdp.send("Network.enable");
      await cdp.send("Network.emulateNetworkConditions",
                     { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 });
      let bytes = 0, requests = 0;
      cdp.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; requests++; });
      await page.goto(site.url, { waitUntil: "load" });
      await page.waitForFunction(() => document.body.dataset.firstFrame, { polling: 10, timeout: 60000 });
      const first = Number(await page.evaluate(() => document.body.dataset.firstFrame));
      console.log(`first visit over 1.6 Mbit/s, 150 ms, served by ${name}: first frame at ${(first / 1000).toFixed(2)} s, ` +
                  `${requests} requests, ${bytes} bytes on the wire`);
      await page.close();
      await site.close();
    }

    // The opening runs 2.15 s of virtual time and presents 205 frames (of
    // which about 125 differ); a slower machine keeps its pace by showing
    // fewer of them.
    const menu = h.headlessRun("").pixels;
    const onScreen = (page, pixels, what) => h.waitForCanvas(page, pixels, what).catch(() => {});
    for (const slowdown of [1, 4, 16]) {
      const page = await h.openPage(chromium.browser, server.url, async (p) => {
        const cdp = await p.createCDPSession();
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
      });
      // Left alone (polling the canvas would slow the page down), then
      // checked: the last frame shown is the finished menu.
      await pause(4000 * Math.max(1, slowdown / 4));
      const [first, last, frames] = await page.evaluate(() =>
        [Number(document.body.dataset.firstFrame), vornaPage.lastShownAt, vornaPage.framesShown]);
      await onScreen(page, menu, "menu");
      console.log(`opening with the CPU ${slowdown} times slower: the menu complete ${(last - first).toFixed(0)} ms ` +
                  `after the first frame, ${frames} frames shown`);
      await page.close();
    }

    // The floor beside the figures below: a page with nothing on it, and
    // one whose handler only counts what a paste brings.
    const blank = await chromium.browser.newPage();
    await blank.setContent("<textarea id=t></textarea><script>" +
      "t.addEventListener('beforeinput', (e) => { window.got = (e.data || '').length; e.preventDefault(); });</script>");
    const idle = await busy(blank, () => pause(seconds * 1000));
    console.log(`a blank page (the floor): busy ${(idle / seconds).toFixed(2)} ms a second (over ${seconds} s)`);
    for (const length of [200000, 1000000]) {
      await blank.focus("#t");
      const session = await blank.createCDPSession();
      const start = Date.now();
      await session.send("Input.insertText", { text: "A".repeat(length) });
      await session.detach();
      console.log(`a paste of ${length} characters into a blank page's handler that only counts them (the floor): ` +
                  `${Date.now() - start} ms`);
    }
    await blank.close();

    const page = await h.openPage(chromium.browser, server.url);
    await pause(3000);
    await settled(page);
    const atMenu = await busy(page, () => pause(seconds * 1000));
    console.log(`waiting at the menu: the page is busy ${(atMenu / seconds).toFixed(2)} ms a second (over ${seconds} s)`);

    // In a form the cursor blinks every 8 VGA frames (114 ms): a frame of
    // the program's each time, or none where the browser blinks it.
    await h.press(page, "Enter");
    await pause(2000);
    const before = await page.evaluate(() => [vornaPage.framesShown, vornaPage.dotsDrawn]);
    const inForm = await busy(page, () => pause(seconds * 1000));
    const after = await page.evaluate(() => [vornaPage.framesShown, vornaPage.dotsDrawn]);
    const frames = after[0] - before[0];
    const dots = after[1] == null ? "the whole picture (720 x 400 dots)" : `${((after[1] - before[1]) / frames).toFixed(0)} dots`;
    console.log(`waiting in a form, the cursor blinking: the page is busy ${(inForm / seconds).toFixed(2)} ms a second ` +
                `(over ${seconds} s); ` + (frames ? `${frames} frames, each redrawing ${dots}` : "no frame drawn, the browser blinks the cursor's cell"));

    // Typing: 20 characters into the field at 10 keys a second, then as
    // many Backspaces; each key redraws the answer on the canvas (and, on a
    // page that has them, in the words beside it). Then the same, and the
    // wait in the form, with Chromium's accessibility tree built, as a
    // screen reader has it.
    const typeAndRubOut = () => busy(page, async () => {
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press("a");
        await pause(100);
      }
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press("Backspace");
        await pause(100);
      }
    });
    const typed = await typeAndRubOut();
    console.log(`typing 20 characters into a field and rubbing them out, 10 keys a second: the page is busy ${(typed / 4).toFixed(2)} ms a second`);
    const tree = await page.createCDPSession();
    await tree.send("Accessibility.enable");
    await tree.send("Accessibility.getFullAXTree");
    const typedWithTree = await typeAndRubOut();
    await pause(2000);
    const inFormWithTree = await busy(page, () => pause(seconds * 1000));
    console.log(`with the accessibility tree built: typing as above ${(typedWithTree / 4).toFixed(2)} ms a second, ` +
                `waiting in the form ${(inFormWithTree / seconds).toFixed(2)} ms a second (over ${seconds} s)`);
    await tree.send("Accessibility.disable");
    await tree.detach();

    // A paste into the field: how long the tab is blocked at most (the
    // longest gap between animation frames), and how long until the program
    // has read all it keeps of it.
    for (const length of [200000, 1000000]) {
      await h.press(page, "Escape");
      await page.keyboard.type("y");
      await settled(page);
      await h.press(page, "Enter");
      await pause(2000);
      // The gaps between animation frames, and the moment the program
      // first finds no key waiting after the paste.
      await page.evaluate(() => {
        window.longestGap = 0;
        let last = performance.now();
        const tick = (now) => {
          window.longestGap = Math.max(window.longestGap, now - last);
          last = now;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const take = vornaPage.takeInput;
        window.drainedAt = null;
        vornaPage.takeInput = function () {
          const input = take.call(this);
          if (input === null && window.pasteAt && !window.drainedAt) window.drainedAt = performance.now();
          return input;
        };
      });
      const session = await page.createCDPSession();
      const droppedBefore = await page.evaluate(() => vornaPage.droppedInputs);
      await page.evaluate(() => { window.pasteAt = performance.now(); });
      const sentAt = Date.now();
      try {
        await session.send("Input.insertText", { text: "A".repeat(length) });
      } catch (error) {
        console.log(`a paste of ${length} characters into a field: not taken within the browser's ${protocolTimeout / 1000} s (${error.message.split(".")[0]})`);
        break;
      }
      const taken = Date.now() - sentAt;
      await session.detach();
      await page.waitForFunction(() => window.drainedAt, { polling: 100, timeout: 0 });
      await pause(500);
      const [read, gap, dropped] = await page.evaluate(() =>
        [window.drainedAt - window.pasteAt, window.longestGap, vornaPage.droppedInputs]);
      console.log(`a paste of ${length} characters into a field: taken by the page in ${taken} ms, ` +
                  `read by the program ${read.toFixed(0)} ms after it was sent, the tab blocked ${gap.toFixed(0)} ms at most` +
                  (dropped == null ? "" : `; ${dropped - droppedBefore} characters dropped past the bound`));
      await page.evaluate(() => { window.pasteAt = null; });
    }
    await page.close();
  } finally {
    await chromium.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
