// SPDX-License-Identifier: GPL-3.0-or-later
// How well the page keeps time, in headless Chromium at its own frame rate:
// at each animation frame, the refresh due and the refresh on the canvas;
// the share of the transitions' refreshes drawn, the worst lag, the longest
// run of refreshes not drawn; the program's main-thread time per frame; the
// size of the page's download.
//   VGA_WEB_SITE=SITE VGA_NODE_MODULES=DIR node bench/web/web_bench.js
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { SITE, withPage, openPage } = require('../../tests/web/page_driver');

const TRANSITION_REFRESHES = 6 * 107;   // six transitions of 107 frames at speed 2

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]; }

async function main() {
  const files = ['index.html', 'page.js', 'slideshow.js', 'slideshow.wasm',
                 'sorvel1.scr', 'sorvel2.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr'];
  let raw = 0, gz = 0, code = 0;
  for (const f of files) {
    const b = fs.readFileSync(path.join(SITE, f));
    raw += b.length;
    gz += zlib.gzipSync(b, { level: 9 }).length;
    if (!f.endsWith('.scr')) code += b.length;
  }

  const timing = await withPage(async ({ browser, url }) => {
    const { page, errors } = await openPage(browser, url);
    await page.waitForFunction(n => window.vgaShow && window.vgaShow.shown >= n, { polling: 200, timeout: 60000 },
                               TRANSITION_REFRESHES + 20);
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
    return page.evaluate(() => window.vgaShow.timing);
  });

  // Frames of the transitions: from the first refresh drawn to the end of the last transition.
  const frames = timing.filter(([, due, shown]) => due >= 0 && shown >= 0 && shown < TRANSITION_REFRESHES);
  const intervals = frames.slice(1).map((f, i) => f[0] - frames[i][0]).sort((a, b) => a - b);
  const drawn = new Set(frames.map(f => f[2]));
  const first = frames[0][2], last = frames[frames.length - 1][2];
  let worstLag = 0, longestGap = 0;
  for (let i = 0; i < frames.length; ++i) {
    worstLag = Math.max(worstLag, frames[i][1] - frames[i][2]);
    if (i > 0) longestGap = Math.max(longestGap, frames[i][2] - frames[i - 1][2] - 1);
  }
  const busy = frames.map(f => f[3]).sort((a, b) => a - b);
  const mean = busy.reduce((a, b) => a + b, 0) / busy.length;

  console.log(`page frames: ${frames.length}, median interval ${percentile(intervals, 0.5).toFixed(2)} ms ` +
              `(${(1000 / percentile(intervals, 0.5)).toFixed(1)} Hz)`);
  console.log(`transition refreshes drawn: ${drawn.size} of ${last - first + 1} ` +
              `(${(100 * drawn.size / (last - first + 1)).toFixed(1)} %)`);
  console.log(`longest run of refreshes not drawn: ${longestGap}`);
  console.log(`worst lag (refresh due minus refresh on the canvas): ${worstLag}`);
  console.log(`main-thread time per frame: mean ${mean.toFixed(3)} ms, p99 ${percentile(busy, 0.99).toFixed(3)} ms, ` +
              `max ${busy[busy.length - 1].toFixed(3)} ms (goal < 2 ms)`);
  console.log(`download: ${(raw / 1024).toFixed(0)} KiB (${(code / 1024).toFixed(0)} KiB page and program, the rest ` +
              `the five pictures), ${(gz / 1024).toFixed(0)} KiB gzipped (goal < 1 MB)`);
}

main().catch(e => { console.error(e.stack || e); process.exitCode = 1; });
