// The page as an installable web app: a valid manifest with the program's
// own icons, which Chromium counts installable, and a service worker that
// keeps the page's files, so that after one visit the page opens and runs
// with no network and no server.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const { PNG } = require("pngjs");
const h = require("./harness");

let chromium;

before(async () => {
  chromium = await h.launchBrowser();
});

after(async () => {
  await chromium.close();
});

// Each test's server and page are closed however it ends: a server left
// open by a failed assertion keeps the test file running to its timeout.
async function Open(t) {
  const server = await h.servePage();
  t.after(() => server.close());
  const page = await h.openPage(chromium.browser, server.url);
  t.after(() => page.close());
  return { server, page };
}

test("the manifest names the page, its look and the program's own icons, and Chromium counts it installable", async (t) => {
  const { page } = await Open(t);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const link = await page.$eval('link[rel="manifest"]', (l) => l.href);
  const manifest = JSON.parse(await page.evaluate((url) => fetch(url).then((r) => r.text()), link));
  assert.equal(manifest.name, "Vorna Apply Generator");
  assert.ok(manifest.short_name && manifest.short_name.length <= 12, manifest.short_name);
  assert.deepEqual([manifest.start_url, manifest.scope, manifest.display, manifest.orientation],
                   ["./", "./", "fullscreen", "any"]);
  assert.deepEqual([manifest.background_color, manifest.theme_color], ["#000000", "#000000"]);
  assert.equal(await page.$eval('meta[name="theme-color"]', (m) => m.content), "#000000");

  // Each icon is there, a PNG of the size it claims, and the one the
  // package installs for that size where it has one: the program's own.
  const packageIcons = path.join(path.dirname(process.env.VORNA_APPLY), "packaging", "icons");
  const sides = [];
  for (const icon of manifest.icons) {
    const file = fs.readFileSync(path.join(process.env.VORNA_PAGE_DIR, icon.src));
    const png = PNG.sync.read(file);
    assert.equal(icon.type, "image/png");
    assert.equal(`${png.width}x${png.height}`, icon.sizes, icon.src);
    sides.push(png.width);
    const packaged = path.join(packageIcons, icon.sizes, "apps", "vorna-apply.png");
    if (fs.existsSync(packaged)) assert.ok(fs.readFileSync(packaged).equals(file), `${icon.src} is not the package's icon`);
  }
  assert.ok(sides.includes(512) && sides.some((s) => s >= 144 && s < 512), `icons of ${sides}`);
  // For launchers that cut icons to a shape: a full square whose picture
  // lies inside the circle that every shape keeps (40% of the side), the
  // same picture as the plain icon's.
  const maskable = manifest.icons.filter((i) => i.purpose.split(" ").includes("maskable"));
  assert.equal(maskable.length, 1);
  const mask = PNG.sync.read(fs.readFileSync(path.join(process.env.VORNA_PAGE_DIR, maskable[0].src)));
  let lit = 0, outside = 0;
  for (let y = 0; y < mask.height; y++) {
    for (let x = 0; x < mask.width; x++) {
      const i = (y * mask.width + x) * 4;
      assert.equal(mask.data[i + 3], 255, "the maskable icon has holes");
      if (mask.data[i] + mask.data[i + 1] + mask.data[i + 2] === 0) continue;
      lit++;
      if (Math.hypot(x + 0.5 - mask.width / 2, y + 0.5 - mask.height / 2) > 0.4 * mask.width) outside++;
    }
  }
  assert.ok(lit > mask.width * mask.height / 20 && outside === 0, `${lit} lit pixels, ${outside} of them outside the safe circle`);

  const session = await page.createCDPSession();
  const { errors: manifestErrors } = await session.send("Page.getAppManifest");
  assert.deepEqual(manifestErrors, []);
  await page.evaluate(() => navigator.serviceWorker.ready);
  const { installabilityErrors } = await session.send("Page.getInstallabilityErrors");
  assert.deepEqual(installabilityErrors, []);
  assert.deepEqual(page.problems, []);
});

test("after one visit the page opens and runs with no network and no server", async (t) => {
  const { server, page } = await Open(t);
  const menu = h.headlessRun("").pixels;
  await h.waitForCanvas(page, menu, "menu");
  // The worker has kept every file of the page.
  await page.evaluate(() => navigator.serviceWorker.ready);
  const kept = await page.evaluate(async () => {
    const names = await caches.keys();
    const cache = await caches.open(names.find((n) => n.startsWith("vorna-apply-")));
    return (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
  });
  // The page as "./", the rest by name; not the worker itself, nor the
  // compressed forms that only servers use.
  const files = fs.readdirSync(process.env.VORNA_PAGE_DIR)
    .filter((f) => !["service-worker.js", "index.html"].includes(f) && !/\.(gz|br)$/.test(f));
  assert.deepEqual(kept, ["/", ...files.map((f) => `/${f}`)].sort());

  await server.close();
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: "load" });
  await h.waitForCanvas(page, menu, "menu, offline");
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "the bar moved, offline");
  assert.equal(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)), true);
  await page.setOfflineMode(false);
});
