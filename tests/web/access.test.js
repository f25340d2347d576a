// The page without the picture: what a screen reader or a braille display
// finds in Chromium's accessibility tree (the live regions' words, the
// textarea's label, the canvas' label, the focus) at the menu, in each
// form, at the quit question, at a runtime error and at the closing, in the
// words the line mode (--plain) uses; a person's way through a whole form
// with only the keyboard and the text, whose download is the headless
// VORNA.APP; F6 in and out of the program; the "Text" switch; and axe-core
// finding nothing serious, in Chromium and Firefox ESR.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, test } = require("node:test");
const axe = require("axe-core");
const h = require("./harness");

let server, chromium, firefox;

before(async () => {
  server = await h.servePage();
  chromium = await h.launchBrowser();
  firefox = await h.launchBrowser({ kind: "firefox" });
});

after(async () => {
  await chromium.close();
  await firefox.close();
  await server.close();
});

const kArtistAnswers = ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"];
const kCoderAnswers = ["Zed", "19", "Ume\u00e5", "zed@example.org", "Vorna", "none", "since '91", "Turbo Pascal 7"];
const kDistAnswers = ["Zed", "19", "Ume\u00e5", "z@x", "The Hub", "PCBoard", "+46 90 12345", "Vorna", "120", "40", "two years"];
const kForms = [
  { name: "Apply as a Vga Artist", item: 1, answers: kArtistAnswers },
  { name: "Apply as a Coder", item: 2, answers: kCoderAnswers },
  { name: "Apply as a Dist or HQ", item: 3, answers: kDistAnswers },
];

const pause = (millis) => new Promise((resolve) => setTimeout(resolve, millis));

// The line mode's run of the same answers (one a line) in a fresh
// directory: its status and its lines.
function plainRun(lines, prepare) {
  const dir = h.scratch("plain");
  try {
    if (prepare) prepare(dir);
    const result = childProcess.spawnSync(process.env.VORNA_APPLY, ["--plain"], { cwd: dir, input: lines.map((l) => l + "\n").join("") });
    return { status: result.status, lines: result.stdout.toString().split("\n") };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Its questions, in the order it asks them.
const questionsOf = (lines) => lines.filter((l) => / \(at most \d+ characters\):$/.test(l));

// The closing instructions as the line mode prints them (after the last
// prompt and its blank line, up to the end), run on into paragraphs.
function closingOf(lines) {
  const last = lines.lastIndexOf("Type a number from 1 to 4 and press Enter:");
  const paragraphs = [];
  let current = [];
  for (const line of [...lines.slice(last + 2), ""]) {
    if (line) current.push(line);
    else if (current.length) paragraphs.push(current.splice(0).join(" "));
  }
  return paragraphs;
}

// What Chromium's accessibility tree holds now: the canvas (an image), the
// textarea (a textbox, when it is in the tree at all), the program's
// application, the two live regions' words, and what has the focus.
async function accessibility(page) {
  const root = await page.accessibility.snapshot({ interestingOnly: false });
  const found = { images: [], textboxes: [], applications: [], polite: null, alert: null, focused: null };
  const words = (node) => (node.role === "StaticText" ? [node.name] : (node.children || []).flatMap(words));
  const walk = (node) => {
    if (node.focused) found.focused = { role: node.role, name: node.name };
    if (node.role === "image") found.images.push({ name: node.name, focused: !!node.focused });
    if (node.role === "textbox") {
      found.textboxes.push({ name: node.name, description: node.description, value: node.value || "", focused: !!node.focused });
    }
    if (node.role === "application") found.applications.push(node.name);
    if (node.live === "polite" && node.role !== "status") found.polite = words(node).join(" ");
    if (node.role === "alert" && node.live === "assertive") found.alert ??= words(node).join(" ");
    for (const child of node.children || []) walk(child);
  };
  walk(root);
  return found;
}

// Waits until the polite region says `said` (a string, or a pattern), and
// gives the tree as it is then.
async function waitForSaid(page, said, what, timeoutMillis = 20000) {
  const deadline = Date.now() + timeoutMillis;
  for (;;) {
    const tree = await accessibility(page);
    if (typeof said === "string" ? tree.polite === said : said.test(tree.polite || "")) return tree;
    if (Date.now() > deadline) assert.fail(`${what}: the polite region says ${JSON.stringify(tree.polite)}, not ${said}`);
    await pause(50);
  }
}

// Set up before the page loads: `window.said` and `window.alarmed` collect
// each thing the polite and the assertive region say, as it is said.
function recordSaid(page) {
  return page.evaluateOnNewDocument(() => {
    window.said = [];
    window.alarmed = [];
    document.addEventListener("DOMContentLoaded", () => {
      for (const [id, log] of [["said", window.said], ["alarm", window.alarmed]]) {
        new MutationObserver(() => {
          const text = document.getElementById(id).textContent;
          if (text) log.push(text);
        }).observe(document.getElementById(id), { childList: true, subtree: true, characterData: true });
      }
    });
  });
}

// The one image is the screen, named after what it shows.
function screenOf(tree) {
  assert.equal(tree.images.length, 1, `images: ${JSON.stringify(tree.images)}`);
  assert.deepEqual(tree.applications, ["Vorna Apply Generator"]);
  return tree.images[0];
}

test("Chromium's tree at the menu: the bar's item, said politely, is the screen's name; no textbox yet", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  let tree = await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
  assert.deepEqual(screenOf(tree), { name: "The main menu, the bar on Apply as a Vga Artist, 1 of 4.", focused: true });
  assert.deepEqual(tree.textboxes, []);
  assert.equal(tree.alert, "");
  // The bar moved twice: where it is now.
  await h.press(page, "ArrowDown", "ArrowDown");
  tree = await waitForSaid(page, "Apply as a Dist or HQ, 3 of 4", "the bar moved");
  assert.equal(screenOf(tree).name, "The main menu, the bar on Apply as a Dist or HQ, 3 of 4.");
  await h.press(page, "ArrowDown");
  await waitForSaid(page, "Quit, 4 of 4", "the bar on Quit");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Down>").pixels, "the picture as ever");
  assert.deepEqual(page.problems, []);
  await page.close();
});

for (const form of kForms) {
  test(`Chromium's tree through "${form.name}": each question said and the textarea's label, as the line mode asks them; the file the headless run's`, async () => {
    const plain = plainRun([String(form.item), ...form.answers, "4"]);
    const questions = questionsOf(plain.lines);
    assert.equal(questions.length, form.answers.length);
    const keys = "<Down>".repeat(form.item - 1) + "<Enter>" + form.answers.map((a) => a + "<Enter>").join("");
    const reference = h.headlessRun(keys);

    const page = await h.openPage(chromium.browser, server.url, recordSaid);
    await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
    for (let i = 1; i < form.item; i++) await h.press(page, "ArrowDown");
    await h.press(page, "Enter");
    const count = form.answers.length;
    for (let i = 0; i < count; i++) {
      const said = i === 0 ? `${form.name}: ${count} questions. ${questions[0]}` : questions[i];
      const tree = await waitForSaid(page, said, `question ${i + 1}`);
      assert.deepEqual(tree.textboxes, [{ name: questions[i], description: `Question ${i + 1} of ${count}`, value: "", focused: true }]);
      assert.equal(screenOf(tree).name, `${form.name}: ${count} questions. Question ${i + 1} of ${count}: ${questions[i]}`);
      await h.typeText(page, form.answers[i]);
      // What is typed is the textarea's, not the live region's.
      await page.waitForFunction((a) => document.getElementById("words-answer").textContent === `Typed so far: ${a}`, {}, form.answers[i]);
      const typed = await accessibility(page);
      assert.equal(typed.textboxes[0].value, form.answers[i]);
      assert.equal(typed.polite, said);
      await h.press(page, "Enter");
    }
    const file = await chromium.downloads.next();
    assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
    const tree = await waitForSaid(page, `Main menu: ${form.name}, ${form.item} of 4`, "back at the menu");
    assert.deepEqual(tree.textboxes, []);
    assert.equal(tree.focused.role, "image");
    // All that was said, in order: each thing once, and no character typed
    // (whether two things went as one announcement depends on the pace).
    const places = Array.from({ length: form.item - 1 }, (_, i) => `${kForms[i + 1].name}, ${i + 2} of 4`);
    assert.equal((await page.evaluate(() => window.said)).join(" "),
                 ["Main menu: Apply as a Vga Artist, 1 of 4", ...places, `${form.name}: ${count} questions.`, ...questions,
                  "Saving VORNA.APP...", "Done!", `Main menu: ${form.name}, ${form.item} of 4`].join(" "));
    assert.deepEqual(await page.evaluate(() => window.alarmed), []);
    await h.waitForCanvas(page, reference.pixels, "the menu after the save");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test("Chromium's tree at the quit question: asked at once (assertive); no goes back to the answer, yes abandons the form", async () => {
  const plain = plainRun(["1", "Zed", "q", "y", "4"]);
  const abandoned = plain.lines.find((l) => l.startsWith("Form abandoned"));
  assert.ok(abandoned, plain.lines.join("\n"));
  const page = await h.openPage(chromium.browser, server.url);
  await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
  await h.press(page, "Enter");
  await h.waitForTyping(page);
  await h.typeText(page, "Zed");
  await h.press(page, "Escape");
  const question = "Your handle (at most 25 characters):";
  await page.waitForFunction(() => document.getElementById("alarm").textContent !== "");
  let tree = await accessibility(page);
  assert.equal(tree.alert, "Quit (y/n)? y or Esc quits this form without saving it; any other key goes back to the question.");
  assert.equal(screenOf(tree).name, "Apply as a Vga Artist: 8 questions. Question 1 of 8: Your handle (at most 25 characters): Quit (y/n)?");
  assert.equal(tree.textboxes[0].name, question);
  assert.equal(tree.textboxes[0].focused, true);

  await h.typeText(page, "n");
  tree = await waitForSaid(page, `No. ${question}`, "after no");
  assert.equal(tree.alert, "");
  // The textarea holds the answer as it stands again, not the "n".
  assert.deepEqual(tree.textboxes, [{ name: question, description: "Question 1 of 8", value: "Zed", focused: true }]);
  await h.typeText(page, "!");
  await h.waitForCanvas(page, h.headlessRun("<Enter>Zed<Esc>n!").pixels, "typing goes on");
  assert.equal((await accessibility(page)).textboxes[0].value, "Zed!");

  // Asked again, it is said again.
  await h.press(page, "Escape");
  await page.waitForFunction(() => document.getElementById("alarm").textContent !== "");
  await h.typeText(page, "y");
  await waitForSaid(page, abandoned, "abandoned");
  tree = await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "back at the menu");
  assert.equal(tree.alert, "");
  assert.deepEqual(tree.textboxes, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("Chromium's tree at a runtime error: the line mode's report, at once, and the screen's name says it", async () => {
  const makeDirectory = (dir) => fs.mkdirSync(path.join(dir, "VORNA.APP"));
  const plain = plainRun(["1", ...kArtistAnswers], makeDirectory);
  const report = plain.lines.find((l) => l.startsWith("Runtime error"));
  assert.ok(report && plain.status !== 0, plain.lines.join("\n"));
  const page = await h.openPage(chromium.browser, server.url);
  await page.evaluate(() => Module.FS.mkdir("VORNA.APP"));
  await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
  await h.press(page, "Enter");
  await h.typeAnswers(page, kArtistAnswers);
  assert.equal((await h.waitForState(page, "ended")).status, String(plain.status));
  const tree = await waitForSaid(page, /The program has ended\./, "the end");
  assert.equal(tree.alert, report);
  assert.equal(screenOf(tree).name, `The program stopped: ${report}`);
  assert.equal(await page.$eval("#words-error", (p) => p.textContent), report);
  await h.waitForCanvas(page, h.headlessRun("<Enter>" + kArtistAnswers.map((a) => a + "<Enter>").join(""), makeDirectory).pixels,
                        "the runtime error");
  await page.close();
});

test("Chromium's tree at the closing: the line mode's instructions, said and named; then Tab goes through the controls in order", async () => {
  const closing = closingOf(plainRun(["4"]).lines);
  assert.equal(closing.length, 2);
  const page = await h.openPage(chromium.browser, server.url, async (p) => {
    await recordSaid(p);
    await p.evaluateOnNewDocument(() => {
      localStorage.clear();
      navigator.canShare = (data) => Array.isArray(data.files) && data.files.length > 0;
      navigator.share = () => Promise.resolve();
    });
  });
  await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
  await h.press(page, "Enter");
  await h.typeAnswers(page, kArtistAnswers);
  await chromium.downloads.next();
  await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "back at the menu");
  await h.press(page, "Escape");
  await h.waitForState(page, "ended");
  const ended = "The program has ended. Tab goes to the page's controls; any other key runs the program again.";
  const tree = await waitForSaid(page, new RegExp(`${ended}$`), "the end");
  assert.deepEqual(screenOf(tree), { name: `The closing screen: ${closing.join(" ")}`, focused: true });
  const said = (await page.evaluate(() => window.said)).join(" ");
  assert.ok(said.endsWith(`Main menu: Apply as a Vga Artist, 1 of 4 ${closing.join(" ")} ${ended}`), said);
  assert.deepEqual(await page.$$eval("#words-closing p", (ps) => ps.map((p) => p.textContent)), closing);

  // After the end Tab goes from the screen to the controls in the order
  // they show, then the on-screen keys; with the text shown, to the text
  // first, which scrolls.
  const order = async () => {
    await page.evaluate(() => document.getElementById("screen").focus());
    const reached = [];
    for (let i = 0; i < 9; i++) {
      await h.press(page, "Tab");
      const focused = (await accessibility(page)).focused;
      reached.push(focused && `${focused.role} ${focused.name}`);
    }
    return reached;
  };
  const controls = ["link Download VORNA.APP", "button Share VORNA.APP", "button Run again", "button Text",
                    "button Up", "button Down", "button Enter", "button Esc", "button Backspace"];
  assert.deepEqual(await order(), controls);
  await page.click("#text-switch");
  assert.deepEqual(await order(), ["region Vorna Apply Generator: the screen in words", ...controls.slice(0, 8)]);
  assert.equal(await page.evaluate(() => document.body.dataset.state), "ended");
  assert.deepEqual(page.problems, []);
  await page.close();
});

// A person who reads the text (the live region's words, the textarea's
// label and what it holds) and uses only the keyboard: chooses the
// distribution site's form by what is said, answers each question by what
// it asks, mends a typing mistake, runs into a full field and a character
// the program lacks, leaves the program with F6 and comes back, declines
// the quit question; and gets the headless run's VORNA.APP.
const kAnswerTo = new Map([
  ["Your handle", "Zed"], ["Ya age", "19"], ["Ya hometown", "Ume\u00e5"], ["How can we reach you (E-mail, voice etc..)", "z@x"],
  ["Board name", "The Hub"], ["BBS system", "PCBoard"], ["Phone number(s)", "+46 90 12345"], ["Most Important affils", "Vorna"],
  ["How many users to you have", "120"], ["Number of calls / day", "40"], ["How long have the board been up", "two years"],
]);

for (const kind of ["chromium", "firefox"]) {
  test(`${kind}: a whole form with the keyboard and the words alone downloads the headless VORNA.APP`, async () => {
    const browser = kind === "chromium" ? chromium : firefox;
    const page = await h.openPage(browser.browser, server.url);
    const said = () => page.$eval("#said", (e) => e.textContent);
    const waitSaid = (text) => page.waitForFunction((t) => document.getElementById("said").textContent === t, { timeout: 20000 }, text);
    const typed = () => page.$eval("#words-answer", (e) => e.textContent);
    const waitTyped = (text) => page.waitForFunction((t) => document.getElementById("words-answer").textContent === `Typed so far: ${t}`,
                                                     { timeout: 20000 }, text);
    const label = () => page.$eval("#typing", (t) => document.activeElement === t && t.getAttribute("aria-label"));
    let script = "";

    await waitSaid("Main menu: Apply as a Vga Artist, 1 of 4");
    while (!(await said()).startsWith("Apply as a Dist or HQ")) {
      const before = await said();
      await h.press(page, "ArrowDown");
      script += "<Down>";
      await page.waitForFunction((b) => document.getElementById("said").textContent !== b, { timeout: 20000 }, before);
    }
    assert.equal(await said(), "Apply as a Dist or HQ, 3 of 4");
    await h.press(page, "Enter");
    script += "<Enter>";
    await page.waitForFunction(() => document.getElementById("said").textContent.startsWith("Apply as a Dist or HQ: 11 questions."));
    await h.waitForTyping(page);

    for (let asked = 0; asked < 11; asked++) {
      const question = await label();
      const match = /^(.*) \(at most (\d+) characters\):$/.exec(question);
      assert.ok(match && kAnswerTo.has(match[1]), `asked ${JSON.stringify(question)}`);
      const answer = kAnswerTo.get(match[1]);
      if (match[1] === "Your handle") {
        // A slip, seen in what was typed, and mended.
        await h.typeText(page, "Zrd");
        await waitTyped("Zrd");
        await h.press(page, "Backspace", "Backspace");
        await waitTyped("Z");
        await h.typeText(page, "ed");
        script += "Zrd<Backspace><Backspace>ed";
      } else if (match[1] === "Ya age") {
        // One figure too many: the field is full, and the page says so.
        await h.typeText(page, "190");
        await waitSaid("The answer is full: this question takes at most 2 characters.");
        assert.equal(await page.$eval("#typing", (t) => t.value), "19");
        script += "190";
      } else if (match[1] === "Board name") {
        // A character code page 437 lacks is said, not silently lost.
        await h.typeText(page, "The \u20ac");
        await waitSaid("The character \u20ac (U+20AC) cannot be typed into a form.");
        assert.equal(await page.$eval("#typing", (t) => t.value), "The ");
        await h.typeText(page, "Hub");
        script += "The Hub";
      } else if (match[1] === "BBS system") {
        // Away to the page's controls and back; then the quit question,
        // declined.
        await h.press(page, "F6");
        assert.equal(await page.evaluate(() => document.activeElement.id), "text-switch");
        await h.press(page, "ArrowDown");
        await h.press(page, "F6");
        assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
        await h.press(page, "Escape");
        await page.waitForFunction(() => document.getElementById("alarm").textContent.startsWith("Quit (y/n)?"));
        await h.typeText(page, "n");
        await waitSaid(`No. ${question}`);
        await h.typeText(page, answer);
        script += "<Esc>n" + answer;
      } else {
        await h.typeText(page, answer);
        script += answer;
      }
      await waitTyped(answer);
      assert.equal(await page.$eval("#typing", (t) => t.value), answer);
      await h.press(page, "Enter");
      script += "<Enter>";
      if (asked < 10) {
        await page.waitForFunction((q) => document.getElementById("typing").getAttribute("aria-label") !== q, { timeout: 20000 }, question);
      }
    }
    const file = await browser.downloads.next();
    const reference = h.headlessRun(script);
    assert.ok(reference.saved, `the headless run of ${script} saved nothing`);
    assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
    await waitSaid("Main menu: Apply as a Dist or HQ, 3 of 4");
    assert.equal(await typed(), "");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test("F6 leaves the program for the page's controls, where the keys are the browser's, and F6 or a click comes back", async () => {
  const page = await h.openPage(chromium.browser, server.url, (p) => p.evaluateOnNewDocument(() => localStorage.clear()));
  const menu = h.headlessRun("").pixels;
  await waitForSaid(page, "Main menu: Apply as a Vga Artist, 1 of 4", "menu");
  const focused = () => page.evaluate(() => document.activeElement.id);
  await h.press(page, "F6");
  assert.equal(await focused(), "text-switch");
  // Down and Enter are the control's now: the bar stays, the text shows.
  await h.press(page, "ArrowDown", "Enter");
  await pause(300);
  await h.waitForCanvas(page, menu, "the menu as it was");
  assert.equal(await page.$eval("#text-switch", (b) => b.getAttribute("aria-pressed")), "true");
  await h.press(page, "F6");
  assert.equal(await focused(), "screen");
  await h.press(page, "ArrowDown");
  await waitForSaid(page, "Apply as a Coder, 2 of 4", "the bar moved");
  // In a form F6 leaves the textarea and comes back to it; a click on the
  // screen comes back too.
  await h.press(page, "Enter");
  await h.waitForTyping(page);
  await h.press(page, "F6");
  assert.equal(await focused(), "text-switch");
  await h.typeText(page, "x");
  await page.click("#screen");
  assert.equal(await focused(), "typing");
  await h.typeText(page, "Zed");
  await h.waitForCanvas(page, h.headlessRun("<Down><Enter>Zed").pixels, "only what was typed in the program");
  // The page says how, in the text and beside the controls.
  assert.match(await page.$eval("#words-help", (p) => p.textContent), /F6 leaves the program.*F6 again, or a click on the screen, goes back/);
  assert.match(await page.$eval("#leave", (p) => p.textContent), /^F6 leaves the program/);
  // Ctrl+C ends the run, and that is said too.
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  assert.equal((await h.waitForState(page, "ended")).status, "255");
  const tree = await waitForSaid(page, "Ctrl+C broke the program off. The program has ended. Tab goes to the page's controls; " +
                                       "any other key runs the program again.", "broken off");
  assert.equal(screenOf(tree).name, "The program stopped: Ctrl+C broke it off.");
  assert.deepEqual(tree.textboxes, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// What the page shows where, in CSS pixels, with the text shown.
function measureText(page) {
  return page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect().toJSON();
    const words = document.getElementById("words");
    const shown = (e) => e.offsetParent !== null;
    return {
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
      ratio: window.devicePixelRatio,
      rootFont: parseFloat(getComputedStyle(document.documentElement).fontSize),
      font: parseFloat(getComputedStyle(document.getElementById("words-question")).fontSize),
      wraps: words.scrollWidth <= words.clientWidth,
      boxes: [document.getElementById("screen"), words, ...document.querySelectorAll("#panel button, #panel a, #panel p")]
        .filter(shown).map((e) => ({ name: e.id || e.textContent, ...box(e) })),
    };
  });
}

test("the Text switch shows the words on the screen too: large, wrapping, scaled with the browser's text size, and remembered", async () => {
  const views = [
    { width: 390, height: 844, ratio: 3, touch: true },
    { width: 844, height: 390, ratio: 3, touch: true },
    { width: 1280, height: 720, ratio: 1, touch: false },
  ];
  const device = await h.launchDevice(3);
  try {
    const page = await h.openPage(device.browser, server.url, async (p) => {
      await h.setView(p, views[0]);
    });
    await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
    await page.click("#text-switch");
    await h.press(page, "ArrowDown", "ArrowDown", "Enter");
    await h.waitForTyping(page);
    await h.typeText(page, "The longest answer that fits in a line");
    const check = async (view, what) => {
      const m = await measureText(page);
      const where = `${view.width} x ${view.height}, ${what}`;
      assert.ok(m.font >= 1.4 * m.rootFont, `${where}: the words are ${m.font}px at a root of ${m.rootFont}px`);
      assert.ok(m.wraps, `${where}: the words do not wrap`);
      for (const b of m.boxes) {
        assert.ok(b.left >= -0.5 && b.top >= -0.5 && b.right <= m.width + 0.5 && b.bottom <= m.height + 0.5,
                  `${where}: "${b.name}" at ${b.left},${b.top}..${b.right},${b.bottom} is not inside the viewport`);
        for (const c of m.boxes) {
          if (c === b) continue;
          assert.ok(b.right <= c.left + 0.5 || b.left >= c.right - 0.5 || b.bottom <= c.top + 0.5 || b.top >= c.bottom - 0.5,
                    `${where}: "${b.name}" and "${c.name}" overlap`);
        }
      }
      // The screen still in whole device pixels, 4:3, and not the smaller.
      const screen = m.boxes.find((b) => b.name === "screen");
      const words = m.boxes.find((b) => b.name === "words");
      const [w, hh] = [screen.width * m.ratio, screen.height * m.ratio];
      assert.ok(Math.abs(w - Math.round(w)) < 0.05 && Math.round(w) * 3 === Math.round(hh) * 4, `${where}: the screen is ${w} x ${hh}`);
      assert.ok(words.width * words.height > 0.2 * m.width * m.height, `${where}: the words have ${words.width} x ${words.height}`);
      return m;
    };
    for (const view of views) {
      await h.setView(page, view);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await check(view, "in a form");
    }
    // The browser's own text size (a setting, as the zoom is) enlarges them.
    const session = await page.createCDPSession();
    const before = (await measureText(page)).font;
    await session.send("Page.setFontSizes", { fontSizes: { standard: 32 } });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const larger = await check(views[2], "at a larger text size");
    assert.equal(larger.font, before * 2);
    await session.send("Page.setFontSizes", { fontSizes: { standard: 16 } });
    // Remembered for the next visit (which asks first, with an answer
    // typed).
    page.on("dialog", (dialog) => dialog.accept());
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.evaluate(() => "words" in document.body.dataset), true);
    assert.equal(await page.$eval("#text-switch", (b) => b.getAttribute("aria-pressed")), "true");
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    await device.close();
  }
});

// axe-core's violations of impact serious or critical, as "id: nodes".
async function seriousViolations(page) {
  await page.evaluate(axe.source);
  return page.evaluate(() =>
    axe.run(document).then((result) => result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)));
}

for (const kind of ["chromium", "firefox"]) {
  test(`${kind}: axe-core finds nothing serious at the menu, in a form, at the quit question, after the end, with the text shown or not`, async () => {
    const browser = kind === "chromium" ? chromium : firefox;
    const page = await h.openPage(browser.browser, server.url, (p) => p.evaluateOnNewDocument(() => localStorage.clear()));
    await h.waitForCanvas(page, h.headlessRun("").pixels, "menu");
    const found = {};
    const look = async (what) => {
      found[what] = await seriousViolations(page);
      await page.click("#text-switch");
      found[`${what}, with the text`] = await seriousViolations(page);
      await page.click("#text-switch");
    };
    await look("the menu");
    await h.press(page, "Enter");
    await h.waitForTyping(page);
    await h.typeText(page, "Zed");
    await look("a form");
    await h.press(page, "Escape");
    await page.waitForFunction(() => document.getElementById("alarm").textContent !== "");
    await look("the quit question");
    await h.typeText(page, "y");
    await pause(1000);
    await h.press(page, "Escape");
    await h.waitForState(page, "ended");
    await look("after the end");
    for (const [what, violations] of Object.entries(found)) assert.deepEqual(violations, [], what);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
