// The page on a phone: a narrow touch screen without keys, where the
// on-screen keys and the soft keyboard (the hidden textarea) do the typing.
"use strict";

const assert = require("node:assert/strict");
const { test } = require("node:test");
const h = require("./harness");

const shared = h.sharePageAndBrowser();

async function openPhonePage(width = 390, height = 844) {
  return h.openPage(shared.chromium.browser, shared.server.url, async (page) => {
    await page.setUserAgent(
      "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36");
    await page.emulate({
      userAgent: await page.browser().userAgent(),
      viewport: { width, height, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    });
  });
}

for (const [width, height] of [[390, 844], [320, 568]]) test(`the canvas fits a ${width} x ${height} phone's width at 4:3, with the on-screen keys below it`, async () => {
  const page = await openPhonePage(width, height);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const layout = await page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { width: r.width, height: r.height, bottom: r.bottom };
    };
    const keys = [...document.querySelectorAll("#keys button")];
    return {
      canvas: box("screen"),
      width: document.documentElement.clientWidth,
      keys: keys.map((k) => {
        const r = k.getBoundingClientRect();
        return { name: k.textContent, top: r.top, left: r.left, right: r.right, shown: k.offsetParent !== null,
                 textFits: k.scrollWidth <= k.clientWidth };
      }),
    };
  });
  assert.equal(Math.round(layout.canvas.width), layout.width);
  assert.ok(Math.abs(layout.canvas.height - (layout.canvas.width * 3) / 4) < 1, `canvas ${layout.canvas.width} x ${layout.canvas.height}`);
  assert.deepEqual(layout.keys.map((k) => k.name), ["Up", "Down", "Enter", "Esc", "Backspace"]);
  for (const k of layout.keys) {
    assert.ok(k.shown, `${k.name} is not shown`);
    assert.ok(k.top >= layout.canvas.bottom, `${k.name} is not below the canvas`);
    assert.ok(k.left >= 0 && k.right <= layout.width, `${k.name} is cut off at ${k.left}..${k.right}`);
    assert.ok(k.textFits, `${k.name} does not fit its button`);
  }
  await page.close();
});

test("the on-screen keys move the bar and open a form, and the soft keyboard types into its field", async () => {
  const page = await openPhonePage();
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const tap = (name) => page.tap(`#keys button[data-key="${name}"]`);

  await tap("ArrowDown");
  await tap("ArrowDown");
  await tap("ArrowUp");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up>").pixels, "menu with the bar moved by the on-screen keys");

  // A touch on the screen brings up the soft keyboard: the textarea has the
  // focus, and what the keyboard puts there (no key events, as Android's
  // keyboards send them) reaches the field.
  await page.tap("#screen");
  assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
  await tap("Enter");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up><Enter>").pixels, "the coder's form");
  await page.keyboard.sendCharacter("Zeb");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up><Enter>Zeb").pixels, "the name typed");
  assert.equal(await page.evaluate(() => document.activeElement.id), "typing");

  // Taking back a letter the keyboard's way, then the Backspace key.
  await page.evaluate(() => {
    const t = document.getElementById("typing");
    t.value = t.value.slice(0, -1);
    t.dispatchEvent(new InputEvent("input", { inputType: "deleteContentBackward" }));
  });
  await tap("Backspace");
  await page.keyboard.sendCharacter("d\u00e5");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up><Enter>Zd\u00e5").pixels, "the name mended");

  await tap("Escape");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up><Enter>Zd\u00e5<Esc>").pixels, "the quit question");
  assert.equal(await page.evaluate(() => document.activeElement.id), "typing", "a key took the focus from the keyboard");
  assert.deepEqual(page.problems, []);
  await page.close();
});
