// Prints the page's figures: the size of what loads (.js + .wasm), the time
// from navigation to the first frame on the canvas, and how busy the page
// is while the program waits at the menu. A benchmark, not a test:
//
//   VORNA_PAGE_DIR=DIR VORNA_APPLY=build/release/vorna-apply node tests/web/page-figures.js
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");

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
      const page = await h.openPage(chromium.browser, server.url);
      await page.waitForFunction(() => document.body.dataset.firstFrame, { polling: 10 });
      times.push(Number(await page.evaluate(() => document.body.dataset.firstFrame)));
      await page.close();
    }
    times.sort((a, b) => a - b);
    console.log(`load to first frame (from 127.0.0.1): median ${times[3].toFixed(1)} ms, ` +
                `best ${times[0].toFixed(1)} ms, worst ${times[6].toFixed(1)} ms of ${times.length}`);

    // The opening runs 2.15 s of virtual time and presents 205 frames (of
    // which about 125 differ); a slower machine keeps its pace by showing
    // fewer of them.
    const menu = h.headlessRun("").pixels;
    for (const slowdown of [1, 4, 16]) {
      const page = await h.openPage(chromium.browser, server.url, async (p) => {
        const cdp = await p.createCDPSession();
        await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
      });
      // Left alone (polling the canvas would slow the page down), then
      // checked: the last frame shown is the finished menu.
      await new Promise((resolve) => setTimeout(resolve, 4000 * Math.max(1, slowdown / 4)));
      const [first, last, frames] = await page.evaluate(() =>
        [Number(document.body.dataset.firstFrame), vornaPage.lastShownAt, vornaPage.framesShown]);
      await h.waitForCanvas(page, menu, "menu");
      console.log(`opening with the CPU ${slowdown} times slower: the menu complete ${(last - first).toFixed(0)} ms ` +
                  `after the first frame, ${frames} frames shown`);
      await page.close();
    }

    const page = await h.openPage(chromium.browser, server.url);
    await h.waitForCanvas(page, menu, "menu");
    const session = await page.createCDPSession();
    await session.send("Performance.enable");
    const busy = async () => {
      const { metrics } = await session.send("Performance.getMetrics");
      return metrics.find((m) => m.name === "TaskDuration").value;
    };
    const before = await busy();
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const after = await busy();
    console.log(`waiting at the menu: the page is busy ${(((after - before) / 3) * 1000).toFixed(1)} ms a second`);
  } finally {
    await chromium.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
