// The page with a keyboard: the same pixels and the same file as the
// headless program, the quit question, Ctrl-Break, runs one after another
// in one page, the controls, leaving the page, pastes, and the words the
// page has where the program cannot run.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const h = require("./harness");
const { serveSite } = require("./audit");

let server, chromium, firefox, downloads;

before(async () => {
  server = await h.servePage();
  chromium = await h.launchBrowser();
  downloads = chromium.downloads;
  firefox = await h.launchBrowser({ kind: "firefox" });
});

after(async () => {
  await chromium.close();
  await firefox.close();
  await server.close();
});

const kCoderAnswers = ["Zed", "19", "Ume\u00e5", "zed@example.org", "Vorna", "none", "since '91", "Turbo Pascal 7"];
const kArtistAnswers = ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"];
const kArtistScript = "<Enter>" + kArtistAnswers.map((a) => a + "<Enter>").join("");

// Chromium over CDP and Firefox ESR over WebDriver BiDi.
for (const kind of ["chromium", "firefox"]) {
  const browser = () => (kind === "chromium" ? chromium : firefox);

  test(`${kind}: the menu and the closing are the headless screenshots, pixel for pixel`, async () => {
    const page = await h.openPage(browser().browser, server.url);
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

  test(`${kind}: a form typed on the keyboard downloads the headless VORNA.APP, and so does the next; the download link leaves the keys with the program`, async () => {
    const { downloads } = browser();
    const script = "<Down><Enter>" + kCoderAnswers.map((a) => a + "<Enter>").join("");
    const reference = h.headlessRun(script);
    assert.ok(reference.saved, "the headless run saved no VORNA.APP");

    const page = await h.openPage(browser().browser, server.url);
    await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
    await h.press(page, "ArrowDown", "Enter");
    await h.typeAnswers(page, kCoderAnswers);
    const file = await downloads.next();
    assert.equal(file.name, "VORNA.APP");
    assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
    // Back at the menu, with the form's last words on the status line, and
    // the page's own word beside the link.
    await h.waitForCanvas(page, reference.pixels, "menu after the save");
    assert.match(await page.$eval("#note", (p) => p.textContent), /^VORNA\.APP saved at \S.* and downloaded\.$/);
    assert.equal(downloads.pending(), 0);

    // A second form in the same run replaces the file, and comes down again.
    const second = h.headlessRun(script + "<Up>" + kArtistScript);
    assert.ok(second.saved && !second.saved.equals(reference.saved));
    await h.press(page, "ArrowUp", "Enter");
    await h.typeAnswers(page, kArtistAnswers);
    const again = await downloads.next();
    assert.equal(again.name, "VORNA.APP");
    assert.ok(again.bytes.equals(second.saved), `downloaded:\n${again.bytes}\nheadless:\n${second.saved}`);
    await h.waitForCanvas(page, second.pixels, "menu after the second save");
    assert.equal(downloads.pending(), 0);

    // The link gives the file once more, and the focus back to the program,
    // so that it goes on to the next form's field (Firefox kept it on the
    // link, where a character composed without a key went astray).
    await page.click("#saved");
    assert.ok((await downloads.next()).bytes.equals(second.saved));
    await page.waitForFunction(() => document.activeElement.id === "menu", { timeout: 5000, polling: 50 });
    await h.press(page, "Enter");
    await h.waitForTyping(page);
    await page.keyboard.sendCharacter("\u00e9");
    await h.waitForCanvas(page, h.headlessRun(script + "<Up>" + kArtistScript + "<Enter>\u00e9").pixels,
                          "a composed character in the next form");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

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
  const reference = h.headlessRun(kArtistScript, (dir) => fs.mkdirSync(path.join(dir, "VORNA.APP")));
  assert.notEqual(reference.status, 0);
  const page = await h.openPage(chromium.browser, server.url);
  // What cannot happen to the page's own file system by itself: the name
  // taken by a directory.
  await page.evaluate(() => Module.FS.mkdir("VORNA.APP"));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  await h.typeAnswers(page, kArtistAnswers);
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
    for (const key of ["ArrowDown", "ArrowUp", " ", "PageDown", "End", "F5", "F6", "Backspace", "F1"]) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      document.activeElement.dispatchEvent(event);
      if (!event.defaultPrevented) kept.push(key);
    }
    return kept;
  });
  assert.deepEqual(defaults, []);
  await page.close();
});

test("keys reach the program after a click anywhere, and composed characters too", async () => {
  const page = await h.openPage(chromium.browser, server.url, (p) => p.setViewport({ width: 1280, height: 720 }));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const focused = () => page.evaluate(() => document.activeElement.id);
  // At the menu its list box has the focus (no caret of the textarea's
  // blinking there, no soft keyboard), again after a click anywhere.
  assert.equal(await focused(), "menu");
  await page.evaluate(() => document.activeElement.blur());
  await page.mouse.click(20, 360);  // beside the screen, on the page itself
  assert.equal(await focused(), "menu");
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "bar moved after a click beside the screen");
  await h.press(page, "ArrowDown", "Enter");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Enter>").pixels, "a form opened");
  // In a form the textarea has it, where composed characters land, also
  // after a click.
  await h.waitForTyping(page);
  await page.evaluate(() => document.activeElement.blur());
  await page.click("#screen");
  assert.equal(await focused(), "typing");
  // A character an input method composes, which comes without a key.
  await page.keyboard.sendCharacter("\u00e9");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Enter>\u00e9").pixels, "a composed character");
  // Out of the form, the menu has the focus again.
  await h.press(page, "Escape");
  await h.typeText(page, "y");
  await page.waitForFunction(() => document.activeElement.id === "menu", { timeout: 20000, polling: 25 });
  await page.close();
});

test("a page whose program cannot load says so instead of staying black", async () => {
  const page = await h.openPage(chromium.browser, server.url, async (p) => {
    // The files the service worker kept would load.
    await p.setBypassServiceWorker(true);
    await p.setRequestInterception(true);
    p.on("request", (request) => (request.url().endsWith(".wasm") ? request.respond({ status: 404 }) : request.continue()));
  });
  await page.waitForSelector("#problem:not([hidden])", { timeout: 20000 });
  const words = await page.$eval("#problem", (p) => p.textContent);
  assert.match(words, /could not start: its file vorna-apply\.wasm could not be loaded \(the server answered 404.*\)\. Reload the page/);
  assert.doesNotMatch(words, /RuntimeError|Aborted|async|sync fetching/);
  assert.deepEqual(await shownThings(page), [{ where: "P#problem", text: words }]);
  await page.close();

  // Firefox, from a server whose directory lacks the file, and opened as
  // a file: the same words, nothing else.
  const dir = h.scratch("no-wasm");
  try {
    for (const name of fs.readdirSync(process.env.VORNA_PAGE_DIR)) {
      if (!name.startsWith("vorna-apply.wasm")) fs.copyFileSync(path.join(process.env.VORNA_PAGE_DIR, name), path.join(dir, name));
    }
    const lacking = await serveSite(dir);
    try {
      for (const url of [lacking.url, `file://${path.resolve(process.env.VORNA_PAGE_DIR, "index.html")}`]) {
        const inFirefox = await firefox.browser.newPage();
        await inFirefox.goto(url, { waitUntil: "load" });
        await inFirefox.waitForSelector("#problem:not([hidden])", { timeout: 20000 });
        const told = await inFirefox.$eval("#problem", (p) => p.textContent);
        assert.match(told, url.startsWith("file:") ? /Serve this folder/ : /vorna-apply\.wasm could not be loaded \(the server answered 404/);
        assert.deepEqual(await shownThings(inFirefox), [{ where: "P#problem", text: told }], `Firefox, ${url}`);
        await inFirefox.close();
      }
    } finally {
      await lacking.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What shows on the page (visible and larger than a dot): its controls and
// canvases, and each text with the element that holds it.
function shownThings(page) {
  return page.evaluate(() => {
    const shows = (e) => {
      const box = e.getBoundingClientRect();
      return box.width > 1 && box.height > 1 && e.checkVisibility({ visibilityProperty: true }) &&
             getComputedStyle(e).clipPath === "none";
    };
    const things = [...document.querySelectorAll("button, a, canvas, textarea, input")].filter(shows)
      .map((e) => ({ where: `${e.tagName}#${e.id}`, text: e.textContent }));
    const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const holders = new Set();
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      const holder = node.parentElement.closest("p, li, h1, button, a, div") || node.parentElement;
      if (node.textContent.trim() && shows(node.parentElement) && !holders.has(holder) && !holder.matches("button, a")) {
        holders.add(holder);
        things.push({ where: `${holder.tagName}#${holder.id}`, text: holder.textContent });
      }
    }
    return things;
  });
}

test("the program's clock stands still while the page is out of sight", async () => {
  const page = await h.openPage(chromium.browser, server.url, h.fakeVisibility);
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

test("in a form the browser blinks the cursor, in step with the program's clock, while the program sleeps", async () => {
  const page = await h.openPage(chromium.browser, server.url, h.fakeVisibility);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  await h.typeText(page, "Zed");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed").pixels, "a name typed");
  // A second of the cursor as shown, sampled: the VGA's cursor shows for 8
  // frames of 14.268 ms from the run's start, then hides for 8.
  const sample = () => page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const frames = vornaPage.framesShown;
    const look = () => {
      seen.push([vornaPage.now() - vornaPage.runStartedAt, vornaPage.cursorOn()]);
      if (seen.length < 150) setTimeout(look, 7);
      else resolve({ seen, drawn: vornaPage.framesShown - frames });
    };
    look();
  }));
  const kHalf = 8 * 14.268;
  const check = ({ seen, drawn }, what) => {
    assert.equal(drawn, 0, `${what}: the program drew ${drawn} frames`);
    let judged = 0, on = 0;
    for (const [t, shows] of seen) {
      const into = t % kHalf;
      if (into < 25 || into > kHalf - 25) continue;  // near a turn
      judged++;
      if (shows) on++;
      assert.equal(shows, Math.floor(t / kHalf) % 2 === 0, `${what}: at ${t.toFixed(1)} ms the cursor ${shows ? "shows" : "hides"}`);
    }
    assert.ok(judged > 50 && on > 10 && on < judged - 10, `${what}: ${on} of ${judged} samples show the cursor`);
  };
  check(await sample(), "in a form");
  // Out of sight the program's clock stands still; back in sight the blink
  // goes on in step with it.
  await page.evaluate(() => setHidden(true));
  await new Promise((resolve) => setTimeout(resolve, 1050));
  await page.evaluate(() => setHidden(false));
  check(await sample(), "back in sight");
  // A key: the program draws the cursor again where it moved.
  await h.typeText(page, "!");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed!").pixels, "one more letter");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("the other named keys reach the program as BIOS keys: each answers no at the quit question", async () => {
  // The page's key name, and the key script's. A key that did not reach the
  // program would leave the question open for the next Esc, which says yes.
  const keys = [
    ["F6", "<F6>"], ["ArrowLeft", "<Left>"], ["ArrowRight", "<Right>"], ["Home", "<Home>"], ["End", "<End>"],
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

test("the page says why where it cannot run: opened as a file, without JavaScript or WebAssembly; and it says it loads", async () => {
  const asFile = await chromium.browser.newPage();
  await asFile.goto(`file://${path.resolve(process.env.VORNA_PAGE_DIR, "index.html")}`);
  await asFile.waitForSelector("#problem:not([hidden])", { timeout: 20000 });
  assert.match(await asFile.$eval("#problem", (p) => p.textContent), /served|Serve.*python3 -m http\.server --bind 127\.0\.0\.1 8000.*http:\/\/127\.0\.0\.1:8000\//);
  assert.equal(await asFile.$eval("#loading", (p) => p.hidden), true);
  // Only those words: no screen, no keys, no switch that would do nothing.
  assert.deepEqual(await shownThings(asFile), [{ where: "P#problem", text: await asFile.$eval("#problem", (p) => p.textContent) }]);
  await asFile.close();

  const noScript = await h.openPage(chromium.browser, server.url, (p) => p.setJavaScriptEnabled(false));
  assert.deepEqual(await shownThings(noScript), [{
    where: "P#",
    text: "The Vorna Apply Generator runs in the page itself: it needs JavaScript. Turn JavaScript on for this\n    page and reload it.",
  }]);
  await noScript.close();

  const noWasm = await h.openPage(chromium.browser, server.url, (p) =>
    p.evaluateOnNewDocument(() => { delete window.WebAssembly; }));
  await noWasm.waitForSelector("#problem:not([hidden])", { timeout: 20000 });
  assert.match(await noWasm.$eval("#problem", (p) => p.textContent), /no WebAssembly.*Open the page in a browser that has it/);
  assert.deepEqual(await shownThings(noWasm), [{ where: "P#problem", text: await noWasm.$eval("#problem", (p) => p.textContent) }]);
  await noWasm.close();

  // Until the first frame a line says that the program is on its way.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const slow = await h.openPage(chromium.browser, server.url, async (p) => {
    await p.setBypassServiceWorker(true);
    await p.setRequestInterception(true);
    p.on("request", async (request) => {
      if (request.url().endsWith(".wasm")) await held;
      request.continue();
    });
  });
  assert.equal(await slow.$eval("#loading", (p) => !p.hidden && p.textContent), "Loading the Vorna Apply Generator\u2026");
  release();
  await h.waitForCanvas(slow, h.headlessRun("").pixels, "menu");
  assert.equal(await slow.$eval("#loading", (p) => p.hidden), true);
  assert.deepEqual(slow.problems, []);
  await slow.close();
});

test("leaving the page asks first while answers are typed into a form, and only then", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  const asked = [];
  page.on("dialog", async (dialog) => {
    asked.push(dialog.type());
    await dialog.dismiss();
  });
  const menu = h.headlessRun("").pixels;
  const reload = async () => {
    await page.reload({ waitUntil: "load" });
    await h.waitForCanvas(page, menu, "menu after reloading");
  };
  await h.waitForCanvas(page, menu, "menu");
  await h.press(page, "ArrowDown", "ArrowUp");
  await reload();
  // A form open, nothing typed yet: nothing to lose.
  await h.press(page, "Enter");
  await h.waitForCanvas(page, h.headlessRun("<Enter>").pixels, "the artist's form");
  await reload();
  assert.deepEqual(asked, []);

  await h.press(page, "Enter");
  await h.typeText(page, "Zed");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed").pixels, "a name typed");
  await page.evaluate(() => setTimeout(() => location.reload(), 0));
  for (let i = 0; i < 100 && asked.length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(asked, ["beforeunload"]);
  // Staying keeps the form as it was.
  await h.typeText(page, "!");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed!").pixels, "the form kept");

  // Given up, the form is gone and leaving asks nothing.
  await h.press(page, "Escape");
  await h.typeText(page, "y");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed!<Esc>y").pixels, "back at the menu");
  await reload();
  assert.deepEqual(asked, ["beforeunload"]);
  await page.close();
});

test("Tab leaves the program for the controls and Shift+Tab comes back, while it runs and after; a click on a control gives the keys back", async () => {
  const page = await h.openPage(chromium.browser, server.url, (p) =>
    p.evaluateOnNewDocument(() => {
      navigator.canShare = (data) => Array.isArray(data.files) && data.files.length > 0;
      navigator.share = () => Promise.resolve();
    }));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const reference = h.headlessRun(kArtistScript);
  await h.press(page, "Enter");
  await h.typeAnswers(page, kArtistAnswers);
  assert.ok((await downloads.next()).bytes.equals(reference.saved));
  await h.waitForCanvas(page, reference.pixels, "menu after the save");
  const focused = () => page.evaluate(() => document.activeElement.id);
  const shiftTab = async () => {
    await page.keyboard.down("Shift");
    await h.press(page, "Tab");
    await page.keyboard.up("Shift");
  };

  // Share leaves the focus with the program, as the download link does.
  await page.click("#share");
  await page.waitForFunction(() => document.activeElement.id === "menu", { timeout: 5000, polling: 25 });
  await h.press(page, "ArrowDown");
  await h.waitForCanvas(page, h.headlessRun(kArtistScript + "<Down>").pixels, "the bar moved after the controls");

  // Tab goes through the controls (the program takes no Tab); Shift+Tab
  // from the first comes back to the program, which takes keys again.
  const reached = [];
  for (let i = 0; i < 3; i++) {
    await h.press(page, "Tab");
    reached.push(await focused());
  }
  assert.deepEqual(reached, ["saved", "share", "text-switch"]);
  for (let i = 0; i < 3; i++) await shiftTab();
  assert.equal(await focused(), "menu");
  await h.press(page, "ArrowDown", "Enter");
  await h.waitForTyping(page);
  // In a form the same, to the textarea and back.
  await h.press(page, "Tab");
  assert.equal(await focused(), "saved");
  await shiftTab();
  assert.equal(await focused(), "typing");
  await h.typeText(page, "Zed");
  await h.waitForCanvas(page, h.headlessRun(kArtistScript + "<Down><Down><Enter>Zed").pixels, "typed after coming back");
  await h.press(page, "Escape");
  await h.typeText(page, "y");
  await page.waitForFunction(() => document.activeElement.id === "menu", { timeout: 20000, polling: 25 });

  // After the end as well; Enter on "Run again" is the control's: a new
  // run, which the Enter does not reach.
  await h.press(page, "Escape");
  await h.waitForState(page, "ended");
  await h.press(page, "Tab");
  assert.equal(await focused(), "saved");
  while ((await focused()) !== "again") await h.press(page, "Tab");
  await h.press(page, "Enter");
  await h.waitForState(page, "running");
  assert.equal(await focused(), "menu");
  await new Promise((resolve) => setTimeout(resolve, 2500));
  await h.waitForCanvas(page, h.headlessRun("").pixels, "the menu of the new run");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a paste of a million characters keeps 4,096 for the program, drops the rest, and paints once they are read", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await h.press(page, "Enter");
  await h.waitForCanvas(page, h.headlessRun("<Enter>").pixels, "the artist's form");
  await h.waitForTyping(page);
  // Two answers, then one character over and over into the third field.
  const paste = ("Zed\n20\n" + "A".repeat(1e6)).slice(0, 1e6);
  const framesBefore = await page.evaluate(() => vornaPage.framesShown);
  const session = await page.createCDPSession();
  await session.send("Input.insertText", { text: paste });
  await session.detach();
  // The first 4,096 keys, as a key script has them.
  const kept = paste.slice(0, 4096).replace(/\n/g, "<Enter>");
  await h.waitForCanvas(page, h.headlessRun("<Enter>" + kept).pixels, "after the paste", 120000);
  const after = await page.evaluate(() => [vornaPage.droppedInputs, vornaPage.framesShown, vornaPage.typingText.length]);
  assert.equal(after[0], 1e6 - 4096);
  // A few frames while the keys are read, not one a key.
  assert.ok(after[1] - framesBefore < 100, `${after[1] - framesBefore} frames for 4,096 keys`);
  assert.equal(after[2], 0, "the textarea still holds the paste");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("with a mouse the on-screen keys stay hidden, until a touch comes", async () => {
  // A Chromium window on an X display: its pointer is the X server's mouse.
  const xvfb = await h.startXvfb();
  const desk = await h.launchBrowser({ display: xvfb.display });
  try {
    const page = await h.openPage(desk.browser, server.url, (p) => p.setViewport({ width: 1280, height: 720 }));
    await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
    assert.deepEqual(await page.evaluate(() => [matchMedia("(pointer: fine)").matches, matchMedia("(hover: hover)").matches]),
                     [true, true]);
    const keysShown = () => page.evaluate(() => [...document.querySelectorAll("#keys button")].map((b) => b.offsetParent !== null));
    assert.deepEqual(await keysShown(), [false, false, false, false, false]);
    const screenBefore = await page.$eval("#screen", (c) => c.getBoundingClientRect().height);
    assert.equal(screenBefore, 720);

    await page.touchscreen.tap(640, 360);
    assert.deepEqual(await keysShown(), [true, true, true, true, true]);
    await page.tap('#keys button[data-key="ArrowDown"]');
    await h.waitForCanvas(page, h.headlessRun("<Down>").pixels, "the bar moved by an on-screen key");
    assert.deepEqual(page.problems, []);
  } finally {
    await desk.close();
    await xvfb.close();
  }
});
