// The page's layout from a small phone to a large desktop, both ways up, at
// the menu, after a save and after the end: the screen is the largest 4:3
// rectangle (in whole device pixels) that the panel of keys and controls
// leaves, below the screen when upright and beside it when turned; every
// control is inside the viewport, whole; the dots are even or smoothed.
// Phones are Chromium with touch at 2 and 3 device pixels a CSS pixel;
// desktops a Chromium window on Xvfb, which has a mouse.
"use strict";

const assert = require("node:assert/strict");
const { after, before, test } = require("node:test");
const h = require("./harness");

// `spans`: which side of the viewport the screen spans, where the panel
// leaves room for that (upright the width, turned the height).
const kPhones = [[390, 844, "width"], [844, 390, "height"], [360, 640, "width"], [734, 343, "height"], [820, 1180, "width"]];
const kViews = [
  ...kPhones.flatMap(([width, height, spans]) => [2, 3].map((ratio) => ({ width, height, ratio, touch: true, spans }))),
  // The ends of the range, both ways up.
  { width: 320, height: 568, ratio: 2, touch: true, spans: "width" },
  { width: 568, height: 320, ratio: 2, touch: true },
  { width: 1920, height: 1080, ratio: 1, touch: false, spans: "height" },
  { width: 1080, height: 1920, ratio: 1, touch: false, spans: "width" },
  { width: 800, height: 600, ratio: 1, touch: false },
];

const kArtistAnswers = ["Zed", "20", "Town", "z@x", "no", "old", "long", "gimp"];
const kKeys = ["Up", "Down", "Enter", "Esc", "Backspace"];

let server, xvfb;
const menu = h.headlessRun("").pixels;

before(async () => {
  server = await h.servePage();
  xvfb = await h.startXvfb();
});

after(async () => {
  await server.close();
  await xvfb.close();
});

// What the page shows where, in CSS pixels.
function measure(page) {
  return page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect().toJSON();
    const shown = (e) => e.offsetParent !== null && getComputedStyle(e).visibility !== "hidden";
    return {
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
      ratio: window.devicePixelRatio,
      layout: document.body.dataset.layout,
      screen: box(document.getElementById("screen")),
      panel: box(document.getElementById("panel")),
      controls: [...document.querySelectorAll("#panel button, #panel a, #panel p")].filter(shown).map((e) => ({
        name: e.textContent,
        control: e.tagName !== "P",
        ...box(e),
        whole: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1,
      })),
    };
  });
}

function checkLayout(m, view, controls, what) {
  const where = `${view.width} x ${view.height} at ${view.ratio}, ${what}`;
  assert.equal(m.ratio, view.ratio, where);
  assert.deepEqual([m.width, m.height], [view.width, view.height], where);
  // Whole device pixels, exactly 4:3.
  const device = (v) => v * m.ratio;
  const [left, top, width, height] = [m.screen.left, m.screen.top, m.screen.width, m.screen.height].map(device);
  for (const v of [left, top, width, height]) assert.ok(Math.abs(v - Math.round(v)) < 0.05, `${where}: the screen is at ${left},${top} ${width} x ${height}`);
  assert.equal(Math.round(width) * 3, Math.round(height) * 4, `${where}: ${width} x ${height} is not 4:3`);
  // The largest such rectangle in what the panel leaves.
  const below = m.layout === "below";
  const region = below ? [device(m.width), device(m.panel.top)] : [device(m.panel.left), device(m.height)];
  const unit = Math.floor(Math.min(Math.floor(region[0] + 0.05) / 4, Math.floor(region[1] + 0.05) / 3));
  assert.equal(Math.round(width), unit * 4, `${where}: the screen is ${width} device pixels wide in ${region}`);
  assert.ok(left >= -0.05 && top >= -0.05 && left + width <= region[0] + 0.05 && top + height <= region[1] + 0.05,
            `${where}: the screen at ${left},${top} is not inside ${region}`);
  // Upright, the screen spans the width at the top (no black third), the
  // panel below; turned, it takes the height, the panel beside it.
  if (view.spans === "width") {
    assert.ok(below && top === 0 && width > device(m.width) - 4, `${where}: ${m.layout}, the screen at ${top} is ${width} wide`);
  } else if (view.spans === "height") {
    assert.ok(!below && height > device(m.height) - 3, `${where}: ${m.layout}, the screen is ${height} high`);
  }

  const names = m.controls.filter((c) => c.control).map((c) => c.name).sort();
  assert.deepEqual(names, [...controls].sort(), where);
  for (const c of m.controls) {
    assert.ok(c.left >= 0 && c.top >= 0 && c.right <= m.width + 0.5 && c.bottom <= m.height + 0.5,
              `${where}: "${c.name}" at ${c.left},${c.top}..${c.right},${c.bottom} is not inside the viewport`);
    assert.ok(c.whole, `${where}: "${c.name}" does not fit its box`);
    const s = m.screen;
    assert.ok(c.right <= s.left + 0.5 || c.left >= s.right - 0.5 || c.bottom <= s.top + 0.5 || c.top >= s.bottom - 0.5,
              `${where}: "${c.name}" covers the screen`);
    for (const d of m.controls) {
      if (d === c) continue;
      assert.ok(c.right <= d.left + 0.5 || c.left >= d.right - 0.5 || c.bottom <= d.top + 0.5 || c.top >= d.bottom - 0.5,
                `${where}: "${c.name}" and "${d.name}" overlap`);
    }
  }
}

async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// One device: every view it has, in the three states of a run.
async function checkDevice(browser, views, t) {
  const page = await h.openPage(browser.browser, server.url, async (p) => {
    await h.setView(p, views[0]);
    // A phone's share sheet, so that "Share" is among the controls.
    await p.evaluateOnNewDocument(() => {
      navigator.canShare = (data) => Array.isArray(data.files) && data.files.length > 0;
      navigator.share = () => Promise.resolve();
    });
  });
  await h.waitForCanvas(page, menu, "menu");
  // The "Text" switch shows everywhere; the keys on touch screens.
  const keys = (view) => (view.touch ? [...kKeys, "Text"] : ["Text"]);
  for (const view of views) {
    await t.test(`${view.width} x ${view.height} at ${view.ratio}: at the menu`, async () => {
      await h.setView(page, view);
      await settle(page);
      checkLayout(await measure(page), view, keys(view), "at the menu");
      await h.checkEvenDots(page, menu, `${view.width} x ${view.height} at ${view.ratio}`);
    });
  }

  await h.setView(page, views[0]);
  await h.press(page, "Enter");
  await h.typeAnswers(page, kArtistAnswers);
  const file = await browser.downloads.next();
  assert.equal(file.name, "VORNA.APP");
  const note = await page.$eval("#note", (p) => p.textContent);
  assert.match(note, /^VORNA\.APP saved at \S.* and downloaded\.$/);
  for (const view of views) {
    await t.test(`${view.width} x ${view.height} at ${view.ratio}: after a save`, async () => {
      await h.setView(page, view);
      await settle(page);
      checkLayout(await measure(page), view, [...keys(view), "Download VORNA.APP", "Share VORNA.APP"], "after a save");
    });
  }

  await h.press(page, "Escape");
  await h.waitForState(page, "ended");
  for (const view of views) {
    await t.test(`${view.width} x ${view.height} at ${view.ratio}: after the end`, async () => {
      await h.setView(page, view);
      await settle(page);
      checkLayout(await measure(page), view, [...keys(view), "Download VORNA.APP", "Share VORNA.APP", "Run again"],
                  "after the end");
    });
  }
  assert.deepEqual(page.problems, []);
  await page.close();
}

for (const ratio of [1, 2, 3]) {
  const views = kViews.filter((v) => v.ratio === ratio);
  test(`every view at ${ratio} device pixels a CSS pixel`, async (t) => {
    const browser = await h.launchDevice(ratio, views[0].touch ? null : xvfb.display);
    try {
      await checkDevice(browser, views, t);
    } finally {
      await browser.close();
    }
  });
}

// The words of the screen (#words), as they show: with the "Text" switch,
// and by themselves upright under the screen.
function shownWords(page) {
  return page.evaluate(() => {
    const screen = document.getElementById("screen").getBoundingClientRect();
    const panel = document.getElementById("panel").getBoundingClientRect();
    const parts = {};
    for (const e of document.querySelectorAll("#words p, #words li")) {
      const box = e.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1 || !e.checkVisibility()) continue;
      // A word broken between two lines has two boxes.
      const broken = [];
      const text = e.firstChild && e.firstChild.nodeType === Node.TEXT_NODE ? e.firstChild : null;
      if (text) {
        for (const m of text.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (lines.size > 1) broken.push(m[0]);
        }
      }
      parts[e.id || `li ${e.textContent}`] = {
        text: e.textContent, size: parseFloat(getComputedStyle(e).fontSize), broken,
        under: box.top >= screen.bottom - 0.5 && box.bottom <= panel.top + 0.5,
      };
    }
    return parts;
  });
}

// The contrast between two CSS colours, as WCAG counts it.
function contrast(a, b) {
  const luminance = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test("upright the screen's words show large under it; the Text switch shows its state, the bar's item and whole words", async () => {
  const browser = await h.launchDevice(2);
  try {
    const page = await h.openPage(browser.browser, server.url, (p) => h.setView(p, { width: 360, height: 800, touch: true }));
    await h.waitForCanvas(page, menu, "menu");
    // Upright, in a form: the question and what is typed, large (the
    // screen's own text is 4.5 CSS pixels a column here), between the
    // screen and the keys; turned, the screen takes the room again.
    await h.press(page, "Enter");
    await h.waitForTyping(page);
    await h.typeText(page, "Zed the great");
    await page.waitForFunction(() => document.getElementById("words-answer").textContent.includes("Zed the great"), { polling: 50 });
    let words = await shownWords(page);
    for (const [id, want] of [["words-question", /^Your handle \(at most 25 characters\):$/], ["words-answer", /Zed the great/]]) {
      assert.ok(words[id], `${id} does not show upright: ${JSON.stringify(words)}`);
      assert.match(words[id].text, want);
      assert.ok(words[id].size >= 24 && words[id].under && words[id].broken.length === 0, `${id}: ${JSON.stringify(words[id])}`);
    }
    await h.setView(page, { width: 800, height: 360, touch: true });
    await settle(page);
    assert.deepEqual(await shownWords(page), {}, "turned, the words show without the switch");
    await h.press(page, "Escape");
    await h.typeText(page, "y");

    // The switch: its state told and shown.
    const look = () => page.$eval("#text-switch", (b) => {
      const s = getComputedStyle(b);
      return { pressed: b.getAttribute("aria-pressed"), look: `${s.color} on ${s.backgroundColor}, ${s.boxShadow}` };
    });
    const off = await look();
    await page.click("#text-switch");
    const on = await look();
    assert.deepEqual([off.pressed, on.pressed], ["false", "true"]);
    assert.notEqual(on.look, off.look, "the switch looks the same on and off");

    // With the switch on, at the smallest turned phone: the bar's item and
    // its number in sight, no word broken.
    for (const view of [{ width: 568, height: 320, touch: true }, { width: 320, height: 568, touch: true }]) {
      await h.setView(page, view);
      await settle(page);
      await page.waitForFunction(() => !document.getElementById("words-menu").hidden, { polling: 50 });
      const item = await page.$eval("#words li[aria-current]", (li) => {
        const marker = getComputedStyle(li, "::marker");
        const inside = getComputedStyle(li).listStylePosition === "inside";
        return { marker: marker.color, behind: inside ? getComputedStyle(li).backgroundColor : "rgb(0, 0, 0)" };
      });
      assert.ok(contrast(item.marker, item.behind) >= 4.5, `${view.width} x ${view.height}: the bar's number is ${item.marker} on ${item.behind}`);
      words = await shownWords(page);
      const broken = Object.values(words).flatMap((w) => w.broken);
      assert.deepEqual(broken, [], `${view.width} x ${view.height}: words broken between lines`);
      assert.ok(Object.keys(words).length >= 5, JSON.stringify(words));
    }
    await h.press(page, "Enter");
    await h.waitForTyping(page);
    await h.typeText(page, "Zed");
    await h.press(page, "Enter");
    await page.waitForFunction(() => /age/i.test(document.getElementById("words-question").textContent), { polling: 50 });
    for (const view of [{ width: 320, height: 568, touch: true }, { width: 568, height: 320, touch: true }]) {
      await h.setView(page, view);
      await settle(page);
      assert.deepEqual(Object.values(await shownWords(page)).flatMap((w) => w.broken), [],
                       `in a form, at ${view.width} x ${view.height}`);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    await browser.close();
  }
});
