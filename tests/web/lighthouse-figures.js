// Prints Lighthouse's figures for the page, served as tools/web serves it,
// beside those of a baseline page (a heading and a labelled form) served the
// same way, in the same run: Performance and the timings it is made of, as
// a phone on a slow 4G link (simulated) and as a desktop. A benchmark, not
// a test:
//
//   node tests/web/lighthouse-figures.js DIR [RUNS]
//
// DIR is the built page (tools/web --build DIR); each figure is the median
// of RUNS runs (default 3).
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { audit, serveSite, writeBaseline } = require("./audit");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const dir = process.argv[2];
  const runs = Number(process.argv[3] || 3);
  if (!dir || !fs.existsSync(path.join(dir, "index.html"))) {
    console.error("usage: node tests/web/lighthouse-figures.js DIR [RUNS]   (DIR: the built page)");
    process.exit(2);
  }
  const baselineDir = fs.mkdtempSync(path.join(os.tmpdir(), "vorna-page-baseline-"));
  writeBaseline(baselineDir);
  const sites = { page: await serveSite(dir), baseline: await serveSite(baselineDir) };
  try {
    for (const formFactor of ["mobile", "desktop"]) {
      for (const [name, site] of Object.entries(sites)) {
        const reports = [];
        for (let i = 0; i < runs; i++) reports.push(await audit(site.url, formFactor));
        const m = (key) => median(reports.map((r) => r[key]));
        console.log(`${formFactor.padEnd(7)} ${name.padEnd(8)} Performance ${String(m("performance")).padStart(3)}  ` +
                    `Accessibility ${m("accessibility")}  Best practices ${m("bestPractices")}  SEO ${m("seo")}  ` +
                    `FCP ${Math.round(m("fcp"))} ms  LCP ${Math.round(m("lcp"))} ms  TBT ${Math.round(m("tbt"))} ms  ` +
                    `SI ${Math.round(m("si"))} ms  CLS ${m("cls").toFixed(3)}`);
      }
    }
  } finally {
    await sites.page.close();
    await sites.baseline.close();
    fs.rmSync(baselineDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
