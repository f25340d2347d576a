// The page with a keyboard: the same pixels and the same file as the
// headless program, the quit question, Ctrl-Break, and runs one after
// another in one page.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const h = require("./harness");

let server, chromium, downloads;

before(async () => {
  server = await h.servePage();
  chromium = await h.launchBrowser();
  downloads = await h.catchDownloads(chromium.browser);
});

after(async () => {
  await chromium.close();
  server.close();
  downloads.close();
});

const kCoderAnswers = ["Zed", "19", "Ume\u00e5", "zed@example.org", "Vorna", "none", "since '91", "Turbo Pascal 7"];

test("the menu and the closing are the headless screenshots, pixel for pixel", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "menu with the bar on the coder item");
  await h.press(page, "Escape");
  const ended = await h.waitForState(page, "ended");
  assert.equal(ended.status, "0");
  await h.waitForCanvas(page, h.headlessRun("<Down><Esc>").pixels, "closing");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a coder's form typed on the keyboard downloads the VORNA.APP that the headless run saves", async () => {
  let script = "<Down><Enter>";
  for (const answer of kCoderAnswers) script += answer + "<Enter>";
  const reference = h.headlessRun(script);
  assert.ok(reference.saved, "the headless run saved no VORNA.APP");

  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "ArrowDown", "Enter");
  for (const answer of kCoderAnswers) {
    await h.typeText(page, answer);
    await h.press(page, "Enter");
  }
  const file = await downloads.next();
  assert.equal(file.name, "VORNA.APP");
  assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
  // Back at the menu, with the form's last words on the status line.
  await h.waitForCanvas(page, reference.pixels, "menu after the save");
  assert.equal(downloads.pending(), 0);

  // A second form in the same run replaces the file, and comes down again.
  const artistAnswers = ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"];
  const second = h.headlessRun(script + "<Up><Enter>" + artistAnswers.map((a) => a + "<Enter>").join(""));
  assert.ok(second.saved && !second.saved.equals(reference.saved));
  await h.press(page, "ArrowUp", "Enter");
  for (const answer of artistAnswers) {
    await h.typeText(page, answer);
    await h.press(page, "Enter");
  }
  const again = await downloads.next();
  assert.equal(again.name, "VORNA.APP");
  assert.ok(again.bytes.equals(second.saved), `downloaded:\n${again.bytes}\nheadless:\n${second.saved}`);
  await h.waitForCanvas(page, second.pixels, "menu after the second save");
  assert.equal(downloads.pending(), 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("Esc in a form asks to quit; y goes back to the menu, and Esc there ends the run", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  await h.typeText(page, "Zed");
  await h.press(page, "Escape");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>").pixels, "the quit question");
  await h.typeText(page, "n");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>n").pixels, "after no");
  // A function key answers no as well (it reaches the program, not the
  // browser, which would reload the page).
  await h.press(page, "Escape", "F5");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>n<Esc><F5>").pixels, "after F5");
  await h.press(page, "Escape");
  await h.typeText(page, "y");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>n<Esc><F5><Esc>y").pixels, "back at the menu");
  await h.press(page, "Escape");
  assert.equal((await h.waitForState(page, "ended")).status, "0");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>n<Esc><F5><Esc>y<Esc>").pixels, "closing");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("Ctrl+C breaks the run with status 255, and a key or Run again starts the next run afresh", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  const menu = h.headlessRun("").pixels;
  await h.waitForCanvas(page, menu, "menu");
  await h.press(page, "ArrowDown", "ArrowDown");
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  assert.equal((await h.waitForState(page, "ended")).status, "255");
  assert.equal(await page.$eval("#again", (b) => b.hidden), false);

  // The next key starts a new run; the key itself is not the run's.
  await h.press(page, "ArrowDown");
  await h.waitForState(page, "running");
  await h.waitForCanvas(page, menu, "menu of the second run");
  await h.press(page, "Escape");
  assert.equal((await h.waitForState(page, "ended")).status, "0");
  await h.waitForCanvas(page, h.headlessRun("<Esc>").pixels, "closing of the second run");

  await page.click("#again");
  await h.waitForState(page, "running");
  await h.waitForCanvas(page, menu, "menu of the third run");
  assert.equal(await page.$eval("#again", (b) => b.hidden), true);
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "bar on the coder item in the third run");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a save that fails shows the runtime error as the headless run does, and offers no file", async () => {
  const reference = h.headlessRun("<Enter>Zed<Enter>20<Enter>Town<Enter>z@x<Enter>no<Enter>old<Enter>long<Enter>gimp<Enter>",
                                  (dir) => fs.mkdirSync(path.join(dir, "VORNA.APP")));
  assert.notEqual(reference.status, 0);
  const page = await h.openPage(chromium.browser, server.url);
  // What cannot happen to the page's own file system by itself: the name
  // taken by a directory.
  await page.evaluate(() => Module.FS.mkdir("VORNA.APP"));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  for (const answer of ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"]) {
    await h.typeText(page, answer);
    await h.press(page, "Enter");
  }
  assert.equal((await h.waitForState(page, "ended")).status, String(reference.status));
  await h.waitForCanvas(page, reference.pixels, "the runtime error");
  assert.equal(await page.$eval("#saved", (a) => a.hidden), true);
  assert.equal(downloads.pending(), 0);
  await page.close();
});

test("keys the program takes do not scroll the page or reach the browser", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const defaults = await page.evaluate(() => {
    const kept = [];
    for (const key of ["ArrowDown", "ArrowUp", " ", "PageDown", "End", "F5", "Tab", "Backspace", "F1"]) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      document.activeElement.dispatchEvent(event);
      if (!event.defaultPrevented) kept.push(key);
    }
    return kept;
  });
  assert.deepEqual(defaults, []);
  await page.close();
});

test("the screen fits the window at 4:3 with sharp pixels, and keys reach it after a click anywhere", async () => {
  const page = await h.openPage(chromium.browser, server.url, (p) => p.setViewport({ width: 1280, height: 720 }));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const layout = await page.evaluate(() => {
    const canvas = document.getElementById("screen");
    const r = canvas.getBoundingClientRect();
    return { width: r.width, height: r.height, right: r.right, bottom: r.bottom, rendering: getComputedStyle(canvas).imageRendering };
  });
  assert.ok(Math.abs(layout.height - (layout.width * 3) / 4) < 1, `canvas ${layout.width} x ${layout.height}`);
  assert.ok(layout.right <= 1280 && layout.bottom <= 720, "the canvas does not fit the window");
  assert.ok(layout.height > 720 * 0.8, `the canvas is only ${layout.height} pixels high`);
  assert.equal(layout.rendering, "pixelated");

  await page.mouse.click(1270, 710);  // beside the screen, on the page itself
  // The textarea has the focus again, where composed characters land.
  assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "bar moved after a click beside the screen");
  await page.evaluate(() => document.activeElement.blur());
  await page.click("#screen");
  await h.press(page, "ArrowDown", "Enter");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Enter>").pixels, "a form opened after a click on the screen");
  // A character an input method composes, which comes without a key.
  await page.keyboard.sendCharacter("\u00e9");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Enter>\u00e9").pixels, "a composed character");
  await page.close();
});

test("a page whose program cannot load says so instead of staying black", async () => {
  const page = await h.openPage(chromium.browser, server.url, async (p) => {
    await p.setRequestInterception(true);
    p.on("request", (request) => (request.url().endsWith(".wasm") ? request.respond({ status: 404 }) : request.continue()));
  });
  await page.waitForSelector("#problem:not([hidden])", { timeout: 20000 });
  assert.match(await page.$eval("#problem", (p) => p.textContent), /stopped/);
  await page.close();
});

test("the program's clock stands still while the page is out of sight", async () => {
  const page = await h.openPage(chromium.browser, server.url, (p) =>
    p.evaluateOnNewDocument(() => {
      let hidden = false;
      Object.defineProperty(document, "hidden", { get: () => hidden });
      Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
      window.setHidden = (value) => {
        hidden = value;
        document.dispatchEvent(new Event("visibilitychange"));
      };
    }));
  await page.waitForFunction(() => vornaPage.framesShown > 3, { polling: 10 });
  await page.evaluate(() => setHidden(true));
  // What was due when the page went out of sight may still come; then
  // nothing moves. The rest of the opening (about 1.8 s in all) comes after.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const hiddenAt = await page.evaluate(() => vornaPage.framesShown);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const shownAt = await page.evaluate(() => [vornaPage.framesShown, performance.now(), setHidden(false)]);
  assert.equal(shownAt[0], hiddenAt);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const menuAt = await page.evaluate(() => vornaPage.lastShownAt);
  assert.ok(menuAt - shownAt[1] > 1000, `the menu came ${menuAt - shownAt[1]} ms after the page was back in sight`);
  await page.close();
});

test("the other named keys reach the program as BIOS keys: each answers no at the quit question", async () => {
  // The page's key name, and the key script's. A key that did not reach the
  // program would leave the question open for the next Esc, which says yes.
  const keys = [
    ["Tab", "<Tab>"], ["ArrowLeft", "<Left>"], ["ArrowRight", "<Right>"], ["Home", "<Home>"], ["End", "<End>"],
    ["PageUp", "<PgUp>"], ["PageDown", "<PgDn>"], ["Insert", "<Ins>"], ["Delete", "<Del>"], ["F1", "<F1>"],
    ["F10", "<F10>"], ["F11", "<F11>"], ["F12", "<F12>"],
  ];
  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  await h.typeText(page, "Zed");
  let script = "<Enter>Zed";
  for (const [key, name] of keys) {
    await h.press(page, "Escape", key);
    script += "<Esc>" + name;
  }
  await h.typeText(page, "!");
  await h.waitForCanvas(page, h.headlessRun(script + "!").pixels, "after every key answered no");
  assert.deepEqual(page.problems, []);
  await page.close();
});
