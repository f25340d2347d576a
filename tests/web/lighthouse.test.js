// The page's layout is decided before its first paint: nothing on it moves
// after that, as Lighthouse sees it (a phone on a slow link, and a desktop),
// and as Chromium's layout-shift entries tell at sizes from a small phone to
// a desktop, on a CPU four times slower. Lighthouse also finds nothing that
// blocks the first paint and the page described for search engines. Its
// timings are figures, not tests: lighthouse-figures.js prints them beside
// a baseline page.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const { audit, serveSite } = require("./audit");
const h = require("./harness");

let site;

before(async () => {
  site = await serveSite(process.env.VORNA_PAGE_DIR);
});

after(async () => {
  await site.close();
});

for (const formFactor of ["mobile", "desktop"]) {
  test(`Lighthouse, ${formFactor}: no layout shift, nothing blocks the first paint, a description`, async () => {
    const report = await audit(site.url, formFactor);
    console.log(`${formFactor}: Performance ${report.performance}, CLS ${report.cls}, FCP ${Math.round(report.fcp)} ms, ` +
                `LCP ${Math.round(report.lcp)} ms, TBT ${Math.round(report.tbt)} ms`);
    assert.equal(report.cls, 0);
    assert.deepEqual(report.blocking, []);
    assert.equal(report.lhr.audits["meta-description"].score, 1);
    assert.equal(report.lhr.audits["document-title"].score, 1);
  });
}

test("nothing moves after the first paint, from a small phone to a desktop, on a slow CPU", async () => {
  const browser = await h.launchDevice(2);
  try {
    for (const view of [
      { width: 360, height: 800, touch: true },
      { width: 800, height: 360, touch: true },
      { width: 568, height: 320, touch: true },
      { width: 820, height: 1180, touch: true },
      { width: 1366, height: 768, touch: false },
      { width: 1080, height: 1920, touch: false },
    ]) {
      const page = await h.openPage(browser.browser, site.url, async (p) => {
        await h.setView(p, view);
        await (await p.createCDPSession()).send("Emulation.setCPUThrottlingRate", { rate: 4 });
        await p.evaluateOnNewDocument(() => {
          window.shifts = [];
          new PerformanceObserver((list) => {
            for (const e of list.getEntries()) {
              window.shifts.push(`${e.value.toFixed(4)}: ${e.sources.map((s) => s.node && (s.node.id || s.node.nodeName)).join(", ")}`);
            }
          }).observe({ type: "layout-shift", buffered: true });
        });
      });
      // Through the opening to the menu, where the words change too.
      await page.waitForFunction(() => document.body.dataset.firstFrame && !document.getElementById("words-menu").hidden,
                                 { timeout: 30000, polling: 50 });
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(await page.evaluate(() => window.shifts), [], `${view.width} x ${view.height}`);
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  } finally {
    await browser.close();
  }
});
