// The page without the picture: what a screen reader or a braille display
// finds in Chromium's accessibility tree and the page's own words at the
// menu (a list box, its active item the bar's), in each form (a textarea
// labelled with the question, holding the whole answer), at the quit
// question, at a runtime error and at the closing, in the words the line
// mode (--plain) uses; what the focus says as it moves and what is said
// where it stays (each thing once, the way out first in a visit); a
// person's way through a whole form with only the keyboard and the words,
// whose download is the headless VORNA.APP; Tab out of the program and
// Shift+Tab back; the "Text" switch; and axe-core finding nothing serious,
// in Chromium and Firefox ESR. (tests/orca has the same with a real screen
// reader.)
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
const kLeave = "Tab leaves the program for the page's controls; Shift+Tab comes back.";
const pause = (millis) => new Promise((resolve) => setTimeout(resolve, millis));

// The line mode's run of the same answers (one a line) in a fresh
// directory: its status, its lines, and its words run on (it wraps them
// between words).
function plainRun(lines, prepare) {
  const dir = h.scratch("plain");
  try {
    if (prepare) prepare(dir);
    const result = childProcess.spawnSync(process.env.VORNA_APPLY, ["--plain"], { cwd: dir, input: lines.map((l) => l + "\n").join("") });
    const out = result.stdout.toString().split("\n");
    return { status: result.status, lines: out, words: out.filter((l) => l).join(" ") };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What the page says of itself, and what the accessibility tree holds: the
// list box (its name, the active item's name and description, whether it
// has the focus), the textarea (name, description, value, focus), the
// canvas' name, what has the focus.
async function accessibility(page) {
  const root = await page.accessibility.snapshot({ interestingOnly: false });
  const found = { listbox: null, options: [], textboxes: [], images: [], focused: null, polite: null };
  const words = (node) => (node.role === "StaticText" ? [node.name] : (node.children || []).flatMap(words));
  const walk = (node) => {
    if (node.focused) found.focused = { role: node.role, name: node.name };
    if (node.role === "listbox") found.listbox = { name: node.name, focused: !!node.focused };
    // (Words said again end in a no-break space, every other time.)
    if (node.role === "option") found.options.push({ name: node.name, description: (node.description || "").trimEnd() });
    if (node.role === "image") found.images.push(node.name);
    if (node.role === "textbox") {
      found.textboxes.push({ name: node.name.trimEnd(), description: node.description || "", value: node.value || "", focused: !!node.focused });
    }
    if (node.live === "polite") found.polite = words(node).join(" ");
    for (const child of node.children || []) walk(child);
  };
  walk(root);
  const active = await page.evaluate(() => {
    const menu = document.getElementById("menu");
    return [...menu.children].findIndex((o) => o.id === menu.getAttribute("aria-activedescendant"));
  });
  found.active = found.options[active] || null;
  assert.equal(found.images.length, 1, `images: ${JSON.stringify(found.images)}`);
  found.screen = found.images[0];
  return found;
}

// Waits until `ready(tree)` holds, and gives the tree then.
async function waitForTree(page, ready, what, timeoutMillis = 20000) {
  const deadline = Date.now() + timeoutMillis;
  for (;;) {
    const tree = await accessibility(page);
    if (ready(tree)) return tree;
    if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(tree, null, 1)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const atItem = (name, description = "") => (t) => t.listbox?.focused && t.active?.name === name && t.active.description === description;
const atField = (name, description) => (t) => t.textboxes.length === 1 && t.textboxes[0].focused && t.textboxes[0].name === name &&
                                              t.textboxes[0].description.trimEnd() === description;

// Set up before the page loads: `window.said` collects each description
// that the focused item or field gets, as a screen reader says it, and what
// the live region says.
function recordSaid(page) {
  return page.evaluateOnNewDocument(() => {
    window.said = [];
    let last = "";
    document.addEventListener("DOMContentLoaded", () => {
      // (Words said again end in a no-break space, every other time.)
      const note = () => {
        const active = document.activeElement;
        const menu = document.getElementById("menu");
        const on = active === menu ? document.getElementById(menu.getAttribute("aria-activedescendant") || "x") : active;
        const id = on && on.getAttribute("aria-describedby");
        const text = id ? document.getElementById(id).textContent : "";
        if (text && `${id} ${text}` !== last) window.said.push(text.trimEnd());
        last = `${id} ${text}`;
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
                                                           attributeFilter: ["aria-describedby", "aria-activedescendant"] });
      document.addEventListener("focusin", note);
    });
  });
}

test("Chromium's tree at the menu: a list box with the focus, its active item the bar's, the first saying the way out; no textbox", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  let tree = await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
  assert.deepEqual(tree.listbox, { name: "Main menu", focused: true });
  assert.deepEqual(tree.options.map((o) => o.name), ["Apply as a Vga Artist", "Apply as a Coder", "Apply as a Dist or HQ", "Quit"]);
  assert.equal(tree.screen, "The main menu, the bar on Apply as a Vga Artist, 1 of 4.");
  assert.deepEqual(tree.textboxes, []);
  // The bar moved twice: the item where it is now, which says nothing
  // more; the way out is said once.
  await h.press(page, "ArrowDown", "ArrowDown");
  tree = await waitForTree(page, atItem("Apply as a Dist or HQ"), "the bar moved");
  assert.equal(tree.screen, "The main menu, the bar on Apply as a Dist or HQ, 3 of 4.");
  assert.deepEqual(tree.options.map((o) => o.description), ["", "", "", ""]);
  await h.press(page, "ArrowDown");
  await waitForTree(page, atItem("Quit"), "the bar on Quit");
  await h.waitForCanvas(page, h.headlessRun("<Down><Down><Down>").pixels, "the picture as ever");
  assert.deepEqual(page.problems, []);
  await page.close();
});

for (const form of kForms) {
  test(`Chromium's tree through "${form.name}": each question the textarea's label and said once, in the line mode's words; the file the headless run's`, async () => {
    const plain = plainRun([String(form.item), ...form.answers, "4"]);
    const keys = "<Down>".repeat(form.item - 1) + "<Enter>" + form.answers.map((a) => a + "<Enter>").join("");
    const reference = h.headlessRun(keys);

    const page = await h.openPage(chromium.browser, server.url, recordSaid);
    await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
    for (let i = 1; i < form.item; i++) await h.press(page, "ArrowDown");
    await h.press(page, "Enter");
    const count = form.answers.length;
    const heading = `${form.name}: ${count} questions.`;
    assert.ok(plain.words.includes(heading), plain.words);
    const questions = [];
    for (let i = 0; i < count; i++) {
      // The first comes with the focus, with the form's heading; the
      // others as the description changes.
      const tree = await waitForTree(page, (t) => t.textboxes[0]?.focused && (i === 0 || t.textboxes[0].name !== questions[i - 1]),
                                     `question ${i + 1}`);
      const [field] = tree.textboxes;
      questions.push(field.name);
      assert.ok(plain.words.includes(field.name), `"${field.name}" is not the line mode's`);
      assert.equal(field.description.trimEnd(), i === 0 ? `${heading} Question 1 of ${count}.` : `${field.name} Question ${i + 1} of ${count}.`);
      assert.equal(tree.screen, `${heading} Question ${i + 1} of ${count}: ${field.name}`);
      await h.typeText(page, form.answers[i]);
      // What is typed is the textarea's, on one line, not said.
      const typed = await waitForTree(page, (t) => t.textboxes[0]?.value === form.answers[i], `answer ${i + 1}`);
      assert.equal(typed.textboxes[0].description, field.description);
      await h.press(page, "Enter");
    }
    const file = await chromium.downloads.next();
    assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
    // Back at the menu: the focus says the save and where the file went.
    const saved = "Saving VORNA.APP... Done! VORNA.APP saved and downloaded to your downloads folder.";
    const tree = await waitForTree(page, atItem(form.name, saved), "back at the menu");
    assert.deepEqual(tree.textboxes, []);
    // All that was said, in order, each thing once.
    assert.deepEqual(await page.evaluate(() => window.said),
                     [kLeave, `${heading} Question 1 of ${count}.`,
                      ...questions.slice(1).map((q, i) => `${q} Question ${i + 2} of ${count}.`), saved]);
    await h.waitForCanvas(page, reference.pixels, "the menu after the save");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test("Chromium's tree at the quit question and its refusals: each said where typing pauses, again when repeated; no goes back, yes abandons", async () => {
  const plain = plainRun(["1", "Zed", "q", "y", "4"]);
  const abandoned = plain.lines.findIndex((l) => l.startsWith("Form abandoned"));
  assert.ok(abandoned >= 0, plain.lines.join("\n"));
  const page = await h.openPage(chromium.browser, server.url, recordSaid);
  await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
  await h.press(page, "Enter");
  const question = "Your handle (at most 25 characters):";
  await waitForTree(page, atField(question, "Apply as a Vga Artist: 8 questions. Question 1 of 8."), "the first question");
  // Enter on nothing is refused, and says why.
  await h.press(page, "Enter");
  await waitForTree(page, atField(question, "An answer cannot be empty: type at least one character."), "an empty answer");
  await h.typeText(page, "Zed");
  await h.press(page, "Escape");
  let tree = await waitForTree(page, atField(question, "Quit (y/n)? y or Esc quits this form without saving it; any other key goes back to the question."),
                               "the quit question");
  assert.equal(tree.screen, "Apply as a Vga Artist: 8 questions. Question 1 of 8: Your handle (at most 25 characters): Quit (y/n)?");
  await h.typeText(page, "n");
  tree = await waitForTree(page, atField(question, `No. ${question}`), "after no");
  // The textarea holds the answer as it stands again, not the "n".
  assert.equal(tree.textboxes[0].value, "Zed");
  await h.press(page, "Enter");
  // A full field: typed on, refused once typing pauses; typed on again,
  // refused again (words a screen reader would take for a repeat are made
  // new).
  const full = "The answer is full: this question takes at most 2 characters.";
  await h.typeText(page, "190");
  await waitForTree(page, atField("Ya age (at most 2 characters):", full), "a full field");
  const before = await page.evaluate(() => window.said.length);
  await h.typeText(page, "7");
  await page.waitForFunction((n) => window.said.length > n, { timeout: 20000 }, before);
  assert.equal((await accessibility(page)).textboxes[0].value, "19");
  // Asked again, it is said again; yes abandons the form, and the menu's
  // item says so.
  await h.press(page, "Escape");
  await page.waitForFunction(() => window.said[window.said.length - 1].startsWith("Quit (y/n)?"), { timeout: 20000 });
  await h.typeText(page, "y");
  const words = `Yes ${plain.lines.slice(abandoned).join(" ").replace(/ *1 Apply as a Vga Artist.*/, "")}`.trim();
  tree = await waitForTree(page, (t) => t.listbox?.focused && t.active?.name === "Apply as a Vga Artist", "back at the menu");
  assert.equal(tree.active.description, words);
  assert.deepEqual(tree.textboxes, []);
  const said = await page.evaluate(() => window.said);
  assert.deepEqual(said.slice(-4), [full, full, said[said.length - 2], words]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("Chromium's tree at a runtime error: the line mode's report, said with the item that says the program stopped", async () => {
  const makeDirectory = (dir) => fs.mkdirSync(path.join(dir, "VORNA.APP"));
  const plain = plainRun(["1", ...kArtistAnswers], makeDirectory);
  const report = plain.lines.find((l) => l.startsWith("Runtime error"));
  assert.ok(report && plain.status !== 0, plain.lines.join("\n"));
  const page = await h.openPage(chromium.browser, server.url);
  await page.evaluate(() => Module.FS.mkdir("VORNA.APP"));
  await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
  await h.press(page, "Enter");
  await h.waitForTyping(page);
  await h.typeAnswers(page, kArtistAnswers);
  assert.equal((await h.waitForState(page, "ended")).status, String(plain.status));
  const tree = await waitForTree(page, (t) => t.listbox?.focused && t.active?.name === "The program stopped.", "the end");
  assert.equal(tree.active.description, `Saving VORNA.APP... ${report} Any key runs the program again; Tab goes to the page's controls.`);
  assert.equal(tree.screen, `The program stopped: ${report}`);
  assert.equal(await page.$eval("#words-error", (p) => p.textContent), report);
  await h.waitForCanvas(page, h.headlessRun("<Enter>" + kArtistAnswers.map((a) => a + "<Enter>").join(""), makeDirectory).pixels,
                        "the runtime error");
  await page.close();
});

test("Chromium's tree after Ctrl+C in a form: the item says the program was broken off", async () => {
  const page = await h.openPage(chromium.browser, server.url);
  await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
  await h.press(page, "Enter");
  await h.waitForTyping(page);
  await h.typeText(page, "Zed");
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  assert.equal((await h.waitForState(page, "ended")).status, "255");
  const tree = await waitForTree(page, (t) => t.listbox?.focused && t.active?.name === "The program stopped: Ctrl+C broke it off.", "broken off");
  assert.equal(tree.active.description, "Any key runs the program again; Tab goes to the page's controls.");
  assert.equal(tree.screen, "The program stopped: Ctrl+C broke it off.");
  assert.deepEqual(tree.textboxes, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("Chromium's tree at the closing: the line mode's instructions, said once with the end; then Tab goes through the controls in order", async () => {
  const plain = plainRun(["4"]);
  const page = await h.openPage(chromium.browser, server.url, async (p) => {
    await recordSaid(p);
    await p.evaluateOnNewDocument(() => {
      localStorage.clear();
      navigator.canShare = (data) => Array.isArray(data.files) && data.files.length > 0;
      navigator.share = () => Promise.resolve();
    });
  });
  await waitForTree(page, atItem("Apply as a Vga Artist", kLeave), "menu");
  await h.press(page, "Enter");
  await h.waitForTyping(page);
  await h.typeAnswers(page, kArtistAnswers);
  await chromium.downloads.next();
  await waitForTree(page, (t) => t.listbox?.focused && t.active?.description.startsWith("Saving"), "back at the menu");
  await h.press(page, "Escape");
  await h.waitForState(page, "ended");
  const tree = await waitForTree(page, (t) => t.active?.name === "The program has ended.", "the end");
  const closing = await page.$$eval("#words-closing p", (ps) => ps.map((p) => p.textContent));
  assert.equal(closing.length, 2);
  for (const paragraph of closing) assert.ok(plain.words.includes(paragraph), `"${paragraph}" is not the line mode's`);
  const ended = `${closing.join(" ")} Any key runs the program again; Tab goes to the page's controls.`;
  assert.equal(tree.active.description, ended);
  assert.equal(tree.screen, `The closing screen: ${closing.join(" ")}`);
  const said = await page.evaluate(() => window.said);
  assert.equal(said[said.length - 1], ended);
  assert.equal(said.filter((s) => s.includes(closing[0])).length, 1);

  // After the end Tab goes from the program to the controls in the order
  // they show, then the on-screen keys; with the text shown, to the text
  // first, which scrolls.
  const order = async () => {
    await page.evaluate(() => document.getElementById("menu").focus());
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

// A person who reads the words (what the focused item or field is named
// and described by, and what the field holds) and uses only the keyboard:
// chooses the distribution site's form by what is said, answers each
// question by what it asks, mends a typing mistake, runs into a full field
// and a character the program lacks, leaves the program with Tab and comes
// back with Shift+Tab, declines the quit question; and gets the headless
// run's VORNA.APP.
const kAnswerTo = new Map([
  ["Your handle", "Zed"], ["Ya age", "19"], ["Ya hometown", "Ume\u00e5"], ["How can we reach you (E-mail, voice etc..)", "z@x"],
  ["Board name", "The Hub"], ["BBS system", "PCBoard"], ["Phone number(s)", "+46 90 12345"], ["Most Important affils", "Vorna"],
  ["How many users to you have", "120"], ["Number of calls / day", "40"], ["How long have the board been up", "two years"],
]);

for (const kind of ["chromium", "firefox"]) {
  test(`${kind}: a whole form with the keyboard and the words alone downloads the headless VORNA.APP`, async () => {
    const browser = kind === "chromium" ? chromium : firefox;
    const page = await h.openPage(browser.browser, server.url);
    // What the focus is on says: its name and its description.
    const says = () => page.evaluate(() => {
      const menu = document.getElementById("menu");
      const active = document.activeElement;
      const on = active === menu ? document.getElementById(menu.getAttribute("aria-activedescendant") || "x") : active;
      const id = on && on.getAttribute("aria-describedby");
      return { id: active.id, name: on ? (on.getAttribute("aria-label") || on.textContent).trimEnd() : "",
               description: id ? document.getElementById(id).textContent.trimEnd() : "" };
    });
    const waitSays = (check, what) => page.waitForFunction(check, { timeout: 20000, polling: 25 }).catch(async () => {
      assert.fail(`${what}: ${JSON.stringify(await says())}`);
    });
    const describedAs = (text) => waitSays(new Function(`const t = document.getElementById("typing"); const d = document.getElementById(t.getAttribute("aria-describedby") || "x"); return document.activeElement === t && d && d.textContent.trimEnd() === ${JSON.stringify(text)};`), text);
    const waitTyped = (text) => page.waitForFunction((t) => document.getElementById("words-answer").textContent === `Typed so far: ${t}`,
                                                     { timeout: 20000 }, text);
    let script = "";

    await waitSays(() => document.getElementById("menu").getAttribute("aria-activedescendant") === "menu-item-1", "menu");
    while (!(await says()).name.startsWith("Apply as a Dist or HQ")) {
      const before = (await says()).name;
      await h.press(page, "ArrowDown");
      script += "<Down>";
      await page.waitForFunction((b) => {
        const menu = document.getElementById("menu");
        return document.getElementById(menu.getAttribute("aria-activedescendant")).textContent !== b;
      }, { timeout: 20000 }, before);
    }
    await h.press(page, "Enter");
    script += "<Enter>";
    await h.waitForTyping(page);

    for (let asked = 0; asked < 11; asked++) {
      const { name: question } = await says();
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
        await describedAs("The answer is full: this question takes at most 2 characters.");
        assert.equal(await page.$eval("#typing", (t) => t.value), "19");
        script += "190";
      } else if (match[1] === "Board name") {
        // A character code page 437 lacks is said, not silently lost.
        await h.typeText(page, "The \u20ac");
        await describedAs("The character \u20ac (U+20AC) cannot be typed into a form.");
        assert.equal(await page.$eval("#typing", (t) => t.value), "The ");
        await h.typeText(page, "Hub");
        script += "The Hub";
      } else if (match[1] === "BBS system") {
        // Away to the page's controls with Tab and back with Shift+Tab,
        // which says the way out again; then the quit question, declined.
        await h.press(page, "Tab");
        assert.ok(await page.evaluate(() => document.activeElement.closest("#panel, #words") !== null), "Tab left the program");
        await page.keyboard.down("Shift");
        await h.press(page, "Tab");
        await page.keyboard.up("Shift");
        assert.equal(await page.evaluate(() => document.activeElement.id), "typing");
        assert.equal((await says()).description, `${kLeave} Question ${asked + 1} of 11.`);
        await h.press(page, "Escape");
        await waitSays(() => /^Quit \(y\/n\)\?/.test(document.getElementById(document.getElementById("typing").getAttribute("aria-describedby")).textContent), "quit");
        await h.typeText(page, "n");
        await describedAs(`No. ${question}`);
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
        await page.waitForFunction((q) => document.getElementById("typing").getAttribute("aria-label").trimEnd() !== q, { timeout: 20000 }, question);
      }
    }
    const file = await browser.downloads.next();
    const reference = h.headlessRun(script);
    assert.ok(reference.saved, `the headless run of ${script} saved nothing`);
    assert.ok(file.bytes.equals(reference.saved), `downloaded:\n${file.bytes}\nheadless:\n${reference.saved}`);
    await waitSays(() => document.activeElement.id === "menu", "back at the menu");
    assert.equal((await says()).name, "Apply as a Dist or HQ");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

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
    await page.waitForFunction(() => /^Quit \(y\/n\)\?/.test(document.getElementById(document.getElementById("typing").getAttribute("aria-describedby") || "x")?.textContent || ""));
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
