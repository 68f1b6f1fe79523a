// SPDX-License-Identifier: GPL-3.0-or-later
// How well the page keeps time, in headless Chromium at its own frame rate:
// at each animation frame, the refresh due and the refresh on the canvas;
// the share of the transitions' refreshes drawn, the worst lag, the longest
// run of refreshes not drawn; the program's main-thread time per frame (the
// canvas at 960 x 600 in a 1024 x 768 page, and at 1280 x 1000 in 1920 x 1080);
// what the page downloads, as sent; how soon it shows a sign of life and its
// first picture on a slow link (100 ms, 10 Mbit/s).
//   VGA_WEB_SITE=SITE VGA_NODE_MODULES=DIR node bench/web/web_bench.js
'use strict';

const fs = require('fs');
const path = require('path');
const { SITE, SHOW_NAMES, withPage, openPage } = require('../../tests/web/page_driver');

const TRANSITION_REFRESHES = 6 * 107;   // six transitions of 107 frames at speed 2
const SLOW_LINK = { download: 10e6 / 8, upload: 10e6 / 8, latency: 100 };

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]; }

async function pacing(browser, url, viewport) {
  const { page, errors } = await openPage(browser, url, { viewport });
  await page.waitForFunction(n => window.vgaShow && window.vgaShow.shown >= n, { polling: 200, timeout: 60000 },
                             TRANSITION_REFRESHES + 20);
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  const timing = await page.evaluate(() => window.vgaShow.timing);
  await page.close();

  // Frames of the transitions: from the first refresh drawn to the end of the last transition.
  const frames = timing.filter(([, due, shown]) => due >= 0 && shown >= 0 && shown < TRANSITION_REFRESHES);
  const intervals = frames.slice(1).map((f, i) => f[0] - frames[i][0]).sort((a, b) => a - b);
  const drawn = new Set(frames.map(f => f[2]));
  const first = frames[0][2], last = frames[frames.length - 1][2];
  const worstLag = Math.max(0, ...frames.map(([, due, shown]) => due - shown));
  const longestGap = Math.max(0, ...frames.slice(1).map((f, i) => f[2] - frames[i][2] - 1));
  const busy = frames.map(f => f[3]).sort((a, b) => a - b);
  const mean = busy.reduce((a, b) => a + b, 0) / busy.length;
  const at = `${viewport.width} x ${viewport.height}`;
  console.log(`${at}: page frames: ${frames.length}, median interval ${percentile(intervals, 0.5).toFixed(2)} ms ` +
              `(${(1000 / percentile(intervals, 0.5)).toFixed(1)} Hz)`);
  console.log(`${at}: transition refreshes drawn: ${drawn.size} of ${last - first + 1} ` +
              `(${(100 * drawn.size / (last - first + 1)).toFixed(1)} %)`);
  console.log(`${at}: longest run of refreshes not drawn: ${longestGap}`);
  console.log(`${at}: worst lag (refresh due minus refresh on the canvas): ${worstLag}`);
  console.log(`${at}: main-thread time per frame: mean ${mean.toFixed(3)} ms, ` +
              `p99 ${percentile(busy, 0.99).toFixed(3)} ms, max ${busy[busy.length - 1].toFixed(3)} ms (goal < 2 ms)`);
}

// The page loaded (on a slow link, or as fast as it comes): what it downloads
// as sent, its first paint and its first picture.
async function load(browser, url, network) {
  const { page, errors } = await openPage(browser, url, { network });
  await page.waitForFunction(() => window.vgaShow && window.vgaShow.shown >= 0, { polling: 'raf', timeout: 60000 });
  const r = await page.evaluate(() => ({
    picture: performance.now(),
    paint: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,
    files: [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
      .map(e => ({ name: e.name.split('/').pop() || 'index.html', sent: e.encodedBodySize, size: e.decodedBodySize })),
  }));
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  await page.close();
  const link = network ? 'at 100 ms, 10 Mbit/s' : 'on the local server';
  console.log(`${link}: first paint ${r.paint === undefined ? 'none' : r.paint.toFixed(0) + ' ms'}, ` +
              `first picture ${r.picture.toFixed(0)} ms after navigation`);
  if (!network) return;
  const sum = (list, key) => list.reduce((a, f) => a + f[key], 0) / 1024;
  const pictures = r.files.filter(f => SHOW_NAMES.includes(f.name)), code = r.files.filter(f => !pictures.includes(f));
  for (const f of ['index.html', 'page.js', 'slideshow.js', 'slideshow.wasm', ...SHOW_NAMES])
    if (!r.files.some(x => x.name === f)) throw new Error(`${f} was not fetched`);
  console.log(`download as sent: ${sum(code, 'sent').toFixed(0)} KiB page and program (goal < 200 KiB), ` +
              `${sum(pictures, 'sent').toFixed(0)} KiB the five pictures; ${sum(r.files, 'size').toFixed(0)} KiB ` +
              `unpacked (${sum(code, 'size').toFixed(0)} KiB page and program); ${r.files.length} requests`);
}

async function main() {
  await withPage(async ({ browser, url }) => {
    await load(browser, url, null);
    await load(browser, url, SLOW_LINK);
    await pacing(browser, url, { width: 1024, height: 768 });
    await pacing(browser, url, { width: 1920, height: 1080 });
  });
}

main().catch(e => { console.error(e.stack || e); process.exitCode = 1; });
