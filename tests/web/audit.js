// Lighthouse (pinned in package.json) on Debian's Chromium, for the page
// served as tools/web serves it and for a baseline: a static page with a
// heading and a labelled form, served the same way, which any page is
// measured beside (what Lighthouse gives a page that does nothing).
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const root = path.join(__dirname, "..", "..");

// tools/web's server on `dir`, on a free port of 127.0.0.1.
function serveSite(dir) {
  const child = childProcess.spawn("python3", ["-u", path.join(root, "tools", "serve-page.py"), dir, "--port", "0"],
                                   { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => { errors += d; });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      const found = /Serving it on (http:\S+)/.exec(text);
      if (found) resolve({ url: found[1], close: () => new Promise((done) => { child.on("exit", done); child.kill(); }) });
    });
    child.on("exit", () => reject(new Error(`serve-page.py ended: ${errors}`)));
  });
}

// The baseline page, written into `dir`.
function writeBaseline(dir) {
  fs.writeFileSync(path.join(dir, "index.html"), `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Apply</title>
<meta name="description" content="A form to apply with.">
</head>
<body>
<h1>Apply</h1>
<form action="#"><label for="handle">Your handle</label> <input id="handle" name="handle"> <button>Send</button></form>
</body>
</html>
`);
}

// Lighthouse's report of `url` as a phone ("mobile": its slow phone on a
// slow 4G link, simulated) or a desktop.
async function audit(url, formFactor) {
  const { default: lighthouse } = await import("lighthouse");
  const chromeLauncher = await import("chrome-launcher");
  const desktop = formFactor === "desktop" ? (await import("lighthouse/core/config/desktop-config.js")).default : undefined;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vorna-page-lighthouse-"));
  const flags = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"];
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
  const chrome = await chromeLauncher.launch({
    chromePath: process.env.CHROMIUM || "/usr/bin/chromium",
    chromeFlags: flags,
    userDataDir: profile,
    logLevel: "silent",
    envVars: { ...process.env, XDG_CONFIG_HOME: path.join(profile, "config"), XDG_CACHE_HOME: path.join(profile, "cache") },
  });
  try {
    const result = await lighthouse(url, { port: chrome.port, output: "json", logLevel: "error",
                                           onlyCategories: ["performance", "accessibility", "best-practices", "seo"] }, desktop);
    const lhr = result.lhr;
    if (lhr.runtimeError) throw new Error(`Lighthouse: ${lhr.runtimeError.code}: ${lhr.runtimeError.message}`);
    const score = (name) => Math.round(lhr.categories[name].score * 100);
    const value = (name) => lhr.audits[name].numericValue;
    return {
      performance: score("performance"),
      accessibility: score("accessibility"),
      bestPractices: score("best-practices"),
      seo: score("seo"),
      cls: value("cumulative-layout-shift"),
      fcp: value("first-contentful-paint"),
      lcp: value("largest-contentful-paint"),
      tbt: value("total-blocking-time"),
      si: value("speed-index"),
      shifts: (lhr.audits["layout-shifts"]?.details?.items || []).map((i) => i.node?.snippet),
      blocking: (lhr.audits["render-blocking-resources"]?.details?.items || []).map((i) => i.url),
      lhr,
    };
  } finally {
    await chrome.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

module.exports = { audit, serveSite, writeBaseline };
