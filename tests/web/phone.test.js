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

test("the on-screen keys move the bar and open a form, and the soft keyboard types into its field", async () => {
  const page = await openPhonePage();
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  const tap = (name) => page.tap(`#keys button[data-key="${name}"]`);

  await tap("ArrowDown");
  await tap("ArrowDown");
  await tap("ArrowUp");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up>").pixels, "menu with the bar moved by the on-screen keys");

  // At the menu no soft keyboard covers the screen: the menu's list box
  // has the focus. In a form the textarea has it, and a touch on the screen brings
  // up the soft keyboard; what the keyboard puts there (no key events, as
  // Android's keyboards send them) reaches the field.
  await page.tap("#screen");
  assert.equal(await page.evaluate(() => document.activeElement.id), "menu");
  await tap("Enter");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Up><Enter>").pixels, "the coder's form");
  await h.waitForTyping(page);
  await page.evaluate(() => document.activeElement.blur());
  await page.tap("#screen");
  assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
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

// What an Android keyboard does with a word: it takes up the word before
// the cursor as its composition, composes the letters into it, and then
// puts the suggestion the person tapped in its place.
function composeWord(page, letters, suggestion) {
  return page.evaluate((letters, suggestion) => {
    const t = document.getElementById("typing");
    const input = (data) => t.dispatchEvent(new InputEvent("input", { inputType: "insertCompositionText", data, isComposing: true }));
    const start = t.value.length - t.value.match(/\S*$/)[0].length;
    t.dispatchEvent(new CompositionEvent("compositionstart", { data: "" }));
    let word = t.value.slice(start);
    for (const c of letters) {
      word += c;
      t.value = t.value.slice(0, start) + word;
      input(word);
    }
    t.value = t.value.slice(0, start) + suggestion;
    input(suggestion);
    t.dispatchEvent(new CompositionEvent("compositionend", { data: suggestion }));
  }, letters, suggestion);
}

const typingText = (page) => page.evaluate(() => document.getElementById("typing").value);

test("each answer starts with an empty textarea, so a keyboard's correction stays within its answer", async () => {
  const page = await openPhonePage();
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await page.tap('#keys button[data-key="Enter"]');
  await h.waitForTyping(page);
  assert.equal(await typingText(page), "");
  await composeWord(page, "Zed", "Zed");
  await page.tap('#keys button[data-key="Enter"]');
  assert.equal(await typingText(page), "", "the first answer is still in the textarea");
  await page.keyboard.sendCharacter("19");
  await page.keyboard.press("Enter");
  assert.equal(await typingText(page), "", "the second answer is still in the textarea");
  // "Zedu" corrected to "Zero": with the earlier answers still there the
  // word before the cursor was "Zed19Zedu", and the field got "ro".
  await composeWord(page, "Zedu", "Zero");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Enter>19<Enter>Zero").pixels, "the corrected word");

  // Backspace as a key (keyCode 8) and as the keyboard's own deletion take
  // the same character off the field and the textarea, which stay in step:
  // the next correction replaces just what the field holds.
  await page.keyboard.press("Backspace");
  assert.equal(await typingText(page), "Zer");
  await page.evaluate(() => {
    const t = document.getElementById("typing");
    t.value = t.value.slice(0, -1);
    t.dispatchEvent(new InputEvent("input", { inputType: "deleteContentBackward" }));
  });
  await composeWord(page, "", "Zebra");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Enter>19<Enter>Zebra").pixels, "the word mended");
  assert.equal(await typingText(page), "Zebra");
  // Esc starts afresh too: the quit question is no part of the answer.
  await page.tap('#keys button[data-key="Escape"]');
  assert.equal(await typingText(page), "");
  assert.deepEqual(page.problems, []);
  await page.close();
});

// The share sheets a test can stand in for: navigator.canShare and share,
// the File handed over kept for the test to read.
const kShareSheets = [
  ["takes any file", "any", "VORNA.APP"],
  ["takes only the file types it knows (Chrome's: .txt, not .APP)", "txt", "VORNA.APP.txt"],
  ["is not there (desktop Firefox, Linux Chromium)", null, null],
];

for (const [what, takes, name] of kShareSheets) test(`a saved form is shared as the headless file where the share sheet ${what}`, async () => {
  const page = await openPhonePage(844, 390);
  await page.evaluateOnNewDocument((takes) => {
    if (!takes) {
      delete Navigator.prototype.canShare;
      delete Navigator.prototype.share;
      return;
    }
    const fits = (file) => takes === "any" || file.name.endsWith(".txt");
    navigator.canShare = (data) => Array.isArray(data.files) && data.files.length > 0 && data.files.every(fits);
    navigator.share = async (data) => {
      const file = data.files[0];
      const bytes = new Uint8Array(await file.arrayBuffer());
      window.shared = { count: data.files.length, name: file.name, type: file.type, bytes: btoa(String.fromCharCode(...bytes)) };
    };
  }, takes);
  await page.reload();
  const script = "<Enter>Zed<Enter>20<Enter>Town<Enter>z@x<Enter>no<Enter>old<Enter>long<Enter>gimp<Enter>";
  const reference = h.headlessRun(script);
  await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
  await page.tap('#keys button[data-key="Enter"]');
  await h.waitForTyping(page);
  for (const answer of ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"]) {
    await page.keyboard.sendCharacter(answer);
    await page.tap('#keys button[data-key="Enter"]');
  }
  await h.waitForCanvas(page, reference.pixels, "menu after the save");
  assert.equal(await page.$eval("#saved", (a) => !a.hidden && a.textContent), "Download VORNA.APP");
  if (!name) {
    assert.equal(await page.$eval("#share", (b) => b.hidden), true);
  } else {
    assert.equal(await page.$eval("#share", (b) => !b.hidden && b.textContent), "Share VORNA.APP");
    await page.tap("#share");
    await page.waitForFunction(() => window.shared, { timeout: 5000 });
    const shared = await page.evaluate(() => window.shared);
    assert.deepEqual([shared.count, shared.name, shared.type], [1, name, "text/plain"]);
    assert.ok(Buffer.from(shared.bytes, "base64").equals(reference.saved), `shared:\n${Buffer.from(shared.bytes, "base64")}`);
    await page.waitForFunction(() => document.activeElement.id === "menu", { timeout: 5000, polling: 25 });
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
