// A recording as a browser plays it: the GIF of a whole run (bench's key
// script: the opening, the three forms typed, Quit), decoded by Chromium's
// own GIF decoder, shows at every moment what gifsicle -O3's rewrite of the
// same file shows there, and ends on the headless screenshot.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test } = require("node:test");
const { PNG } = require("pngjs");
const h = require("./harness");

const program = process.env.VORNA_APPLY;
const keys = path.join(__dirname, "..", "..", "bench", "whole_run.keys");

const shared = h.sharePageAndBrowser();

// A hash of RGBA pixels' colours, the same in the page and here.
function hashOf(rgba) {
  let hash = 0;
  for (let i = 0; i < rgba.length; i += 4) hash = (Math.imul(hash, 31) + ((rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2])) | 0;
  return hash;
}

// Each frame of a GIF as Chromium composes it (ImageDecoder, an API of
// secure contexts such as the served page): its pixels' hash and how long
// it stays, in hundredths of a second.
async function framesOf(page, bytes) {
  return page.evaluate(
    async (base64, hashSource) => {
      const hash = new Function(`return ${hashSource}`)();
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const decoder = new ImageDecoder({ data, type: "image/gif" });
      await decoder.tracks.ready;
      const canvas = new OffscreenCanvas(720, 400);
      const context = canvas.getContext("2d", { willReadFrequently: true });
      const frames = [];
      for (let i = 0; i < decoder.tracks.selectedTrack.frameCount; i++) {
        const { image } = await decoder.decode({ frameIndex: i });
        context.clearRect(0, 0, 720, 400);
        context.drawImage(image, 0, 0);
        frames.push({ hash: hash(context.getImageData(0, 0, 720, 400).data), centis: Math.round(image.duration / 10000) });
        image.close();
      }
      decoder.close();
      return frames;
    },
    bytes.toString("base64"),
    hashOf.toString(),
  );
}

// Where two timelines of frames show different pictures, or null: frames
// may be split or merged, but the picture at every moment must agree.
function firstDifference(one, other) {
  let a = 0, b = 0, endA = one[0].centis, endB = other[0].centis, at = 0;
  while (a < one.length && b < other.length) {
    const until = Math.min(endA, endB);
    if (until > at && one[a].hash !== other[b].hash) return `from ${at} cs: frame ${a} against frame ${b}`;
    at = until;
    if (endA === at && ++a < one.length) endA += one[a].centis;
    if (endB === at && ++b < other.length) endB += other[b].centis;
  }
  return a < one.length || b < other.length || endA !== endB ? `one lasts ${endA} cs, the other ${endB}` : null;
}

test("a whole run's recording plays in Chromium as gifsicle -O3's rewrite of it, ending on the screenshot", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vorna-recording-"));
  try {
    const run = childProcess.spawnSync(
      program, ["--headless", "--keys", keys, "--record", "run.gif", "--screenshot", "last.png"], { cwd: dir });
    assert.equal(run.status, 0, String(run.stderr));
    const optimized = childProcess.spawnSync("gifsicle", ["-O3", "run.gif", "-o", "optimized.gif"], { cwd: dir });
    assert.equal(optimized.status, 0, String(optimized.stderr));

    // The hash goes into the page as source: the page's policy forbids that.
    const page = await h.openPage(shared.chromium.browser, shared.server.url, (p) => p.setBypassCSP(true));
    const ours = await framesOf(page, fs.readFileSync(path.join(dir, "run.gif")));
    const theirs = await framesOf(page, fs.readFileSync(path.join(dir, "optimized.gif")));
    assert.ok(ours.length > 300, `only ${ours.length} frames`);
    assert.equal(firstDifference(ours, theirs), null);
    assert.equal(ours[ours.length - 1].hash, hashOf(PNG.sync.read(fs.readFileSync(path.join(dir, "last.png"))).data));
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
