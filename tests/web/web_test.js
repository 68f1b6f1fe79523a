// SPDX-License-Identifier: GPL-3.0-or-later
// The page in headless Chromium: `node web_test.js CASE`. The page's
// animation frames and clock are the test's own (a fake requestAnimationFrame
// and performance.now), so every case is deterministic.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { SITE, SHOW_NAMES, withPage, openPage, scrToRgba } = require('./page_driver');

const ORIGIN_MS = 1000;                         // the page's clock when the program boots
const REFRESH_MS = 359200 / 25175;              // one refresh of mode 0x13, 70.086 Hz
const PAGE_60HZ_MS = 1000 / 60;

// Installed before the page's scripts: frames run only when the test says.
function fakeFrames(origin) {
  let now = origin;
  let queue = [];
  Object.defineProperty(performance, 'now', { value: () => now, configurable: true });
  window.requestAnimationFrame = cb => queue.push(cb);
  window.__frame = t => {
    now = t;
    const run = queue;
    queue = [];
    for (const cb of run) cb(t);
  };
  // A hash of what the canvas shows.
  window.__canvasHash = () => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, 320, 200).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; ++i) h = Math.imul(h ^ d[i], 16777619);
    return h >>> 0;
  };
  window.__canvasBytes = () => Array.from(document.getElementById('screen').getContext('2d')
                                            .getImageData(0, 0, 320, 200).data);
}

function hash(rgba) {
  let h = 2166136261;
  for (let i = 0; i < rgba.length; ++i) h = Math.imul(h ^ rgba[i], 16777619);
  return h >>> 0;
}

// The pixels of one file in the palette of another (the show's transitions use the other picture's palette).
function shown(pixels, palette) {
  const merged = Buffer.from(pixels);
  palette.copy(merged, 16, 16, 784);
  return scrToRgba(merged);
}

function milestones(files) {
  const [p1, p2, p3, interlude, p4] = SHOW_NAMES.map(n => files[n]);
  return [
    ['picture 1', shown(p1, p1)], ['interlude in palette 2', shown(interlude, p2)], ['picture 2', shown(p2, p2)],
    ['interlude in palette 3', shown(interlude, p3)], ['picture 3', shown(p3, p3)],
    ['interlude in palette 4', shown(interlude, p4)], ['picture 4, the last frame', shown(p4, p4)],
  ].map(([name, rgba]) => ({ name, hash: hash(rgba) }));
}

function readShowFiles(dir, names = SHOW_NAMES) {
  const files = {};
  names.forEach((n, i) => { files[SHOW_NAMES[i]] = fs.readFileSync(path.join(dir, n)); });
  return files;
}

async function startShow(page, previous = null) {
  // This show (not one it replaced) waits for its first frame, or has already ended.
  await page.waitForFunction(prev => window.vgaShow && window.vgaShow !== prev &&
                                     (window.vgaShow.waiting || window.vgaShow.state === 'over'),
                             { polling: 20, timeout: 30000 }, previous);
  return page.evaluateHandle(() => window.vgaShow);
}

// One animation frame at page time t; resolves, once the program has run, to the refresh on the canvas.
const frame = (page, t) => page.evaluate(async t => {
  window.__frame(t);
  await new Promise(resolve => setTimeout(resolve, 0));
  return window.vgaShow.shown;
}, t);
const state = page => page.evaluate(() => ({ state: window.vgaShow.state, status: window.vgaShow.status,
                                             shown: window.vgaShow.shown, timing: window.vgaShow.timing.length }));

// Drives frames at `stepMs` from `startMs` until `done` says so (or `most` frames); returns what each frame showed.
async function drive(page, startMs, stepMs, most, done) {
  const frames = [];
  for (let k = 0; k < most; ++k) {
    const t = startMs + k * stepMs;
    const refresh = await frame(page, t);
    const h = await page.evaluate(() => window.__canvasHash());
    frames.push({ t, refresh, hash: h });
    if (done && done(frames)) break;
  }
  return frames;
}

// Frames half a refresh after each display start: every refresh gets a frame of its own.
const refreshFrame = k => ORIGIN_MS + (k + 0.5) * REFRESH_MS;

// Plays a whole show frame by frame at the refresh rate; checks that every
// refresh was drawn, in order, and that the full-screen states came in order.
async function playWholeShow(page, files, firstFrame = 0) {
  const expected = milestones(files);
  const last = expected[expected.length - 1].hash;
  const frames = await drive(page, refreshFrame(firstFrame), REFRESH_MS, 3000,
                             f => f.length > 30 && f.slice(-30).every(x => x.hash === last));
  let next = 0;
  for (const f of frames) if (next < expected.length && f.hash === expected[next].hash) ++next;
  assert.equal(next, expected.length, `the show never showed ${expected[next] && expected[next].name}`);
  assert.ok(frames[frames.length - 1].hash === last, 'the show did not stay on its last picture');
  for (let i = 1; i < frames.length; ++i)
    assert.equal(frames[i].refresh, frames[i - 1].refresh + 1, `refresh skipped or repeated at frame ${i}`);
  return frames;
}

async function expectCanvas(page, rgba, what) {
  const got = await page.evaluate(() => window.__canvasBytes());
  let bad = 0, first = -1;
  for (let i = 0; i < rgba.length; ++i) if (got[i] !== rgba[i]) { ++bad; if (first < 0) first = i; }
  assert.equal(bad, 0, `${what}: ${bad} bytes differ, the first at pixel ${first >> 2} (x ${(first >> 2) % 320}, y ${Math.floor((first >> 2) / 320)})`);
}

// Five small pictures of our own, each with its own pattern and palette.
function writeOwnPictures(dir) {
  const names = ['a-title.scr', 'b.scr', 'c.scr', 'd.scr', 'e.scr'];
  names.forEach((name, n) => {
    const b = Buffer.alloc(784 + 64000);
    for (let i = 0; i < 256; ++i) {
      b[16 + 3 * i] = (i * (n + 1)) & 63;
      b[16 + 3 * i + 1] = (i * 7 + n * 13) & 63;
      b[16 + 3 * i + 2] = (255 - i + n * 5) & 63;
    }
    for (let y = 0; y < 200; ++y)
      for (let x = 0; x < 320; ++x) b[784 + y * 320 + x] = (x * (n + 1) + y * (5 - n) + ((x >> 4) ^ (y >> 4)) * 17) & 255;
    fs.writeFileSync(path.join(dir, name), b);
  });
  return names;
}

const cases = {
  // The page loads, starts the show and logs no error.
  async loads({ browser, url }) {
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    for (let k = 0; k < 20; ++k) await frame(page, refreshFrame(k));
    const s = await state(page);
    assert.equal(s.state, 'running');
    assert.ok(s.shown >= 19, `the canvas shows refresh ${s.shown} after 20 refreshes`);
    const text = await page.$eval('#console', e => e.textContent);
    assert.match(text, /Alokuji:64000_bajtu/, 'the allocation report is in the console text');
    const layout = await page.evaluate(() => {
      const c = document.getElementById('screen').getBoundingClientRect();
      const s = document.getElementById('stage').getBoundingClientRect();
      return { w: c.width, h: c.height, dx: (c.left - s.left) - (s.right - c.right),
               dy: (c.top - s.top) - (s.bottom - c.bottom),
               rendering: getComputedStyle(document.getElementById('screen')).imageRendering };
    });
    assert.equal(layout.w * 3, layout.h * 4, 'the picture is 4:3');
    assert.equal(layout.w % 320, 0, 'a whole multiple of 320 x 240');
    assert.ok(Math.abs(layout.dx) <= 1 && Math.abs(layout.dy) <= 1, 'centred');
    assert.equal(layout.rendering, 'pixelated');
    assert.deepEqual(errors, []);
  },

  // The first refresh shows picture 1 in its own palette, pixel for pixel.
  async first_picture({ browser, url }) {
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    assert.equal(await frame(page, refreshFrame(0)), 0);
    const p1 = fs.readFileSync(path.join(SITE, 'sorvel1.scr'));
    await expectCanvas(page, scrToRgba(p1), 'refresh 0');
    assert.deepEqual(errors, []);
  },

  // At the refresh rate every refresh is drawn and the show passes through all
  // its pictures; at 60 Hz each frame shows the refresh due, one in seven is
  // not drawn, and never two in a row.
  async transitions({ browser, url }) {
    const files = readShowFiles(SITE);
    {
      const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
      await startShow(page);
      await playWholeShow(page, files);
      assert.deepEqual(errors, []);
      await page.close();
    }
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    const last = milestones(files).pop().hash;
    const frames = await drive(page, ORIGIN_MS + 5, PAGE_60HZ_MS, 3000,
                               f => f.length > 30 && f.slice(-30).every(x => x.hash === last));
    assert.equal(frames[frames.length - 1].hash, last, 'the show did not come to its last picture at 60 Hz');
    let skipped = 0;
    for (let i = 1; i < frames.length; ++i) {
      const step = frames[i].refresh - frames[i - 1].refresh;
      assert.ok(step === 1 || step === 2, `frame ${i} moved ${step} refreshes`);
      if (step === 2) ++skipped;
      // Refresh k is due from its display start, within the first tenth of its period.
      const x = (frames[i].t - ORIGIN_MS) / REFRESH_MS;
      assert.ok(frames[i].refresh <= Math.floor(x) && frames[i].refresh >= Math.floor(x - 0.1),
                `the frame at ${frames[i].t} ms shows refresh ${frames[i].refresh}`);
    }
    const share = skipped / (frames.length - 1);
    assert.ok(share > 0.1 && share < 0.2, `at 60 Hz, ${skipped} of ${frames.length - 1} frames skipped a refresh`);
    const timing = await page.evaluate(() => window.vgaShow.timing.filter(r => r[1] >= 0));
    for (const [t, due, shownRefresh] of timing) assert.equal(shownRefresh, due, `at ${t} ms the canvas is behind`);
    assert.deepEqual(errors, []);
  },

  // A page hidden for ten seconds (no animation frames) goes on where it
  // stopped: the first frame back is at most 50 ms of show time later.
  async hidden_page({ browser, url }) {
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    let before;
    for (let k = 0; k < 100; ++k) before = await frame(page, refreshFrame(k));
    const back = refreshFrame(99) + 10000;
    const after = await frame(page, back);
    assert.ok(after > before && after <= before + Math.ceil(50 / REFRESH_MS),
              `refresh ${before} before, ${after} after the page came back`);
    // From there on at the page's pace again, one refresh per refresh period.
    let last = after;
    for (let k = 1; k <= 20; ++k) {
      const now = await frame(page, back + k * REFRESH_MS);
      assert.equal(now, last + 1);
      last = now;
    }
    assert.deepEqual(errors, []);
  },

  // A key starts the fade; the page reaches its end and plays again; a tap ends the second show.
  async key_and_end({ browser, url }) {
    const files = readShowFiles(SITE);
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    const endings = [page => page.keyboard.press('x'), page => page.tap('#screen')];
    let previous = null;
    let k0 = 0;
    for (const ending of endings) {
      previous = await startShow(page, previous);
      const frames = await playWholeShow(page, files, k0);
      let k = k0 + frames.length;
      const pictureBytes = await page.evaluate(() => window.__canvasBytes());
      await ending(page);
      let darker = false, s;
      for (let i = 0; i < 600; ++i, ++k) {
        await frame(page, refreshFrame(k));
        s = await state(page);
        if (s.state === 'over') break;
        const now = await page.evaluate(() => window.__canvasBytes());
        if (!darker && now.some((v, j) => v !== pictureBytes[j]))
          darker = now.every((v, j) => v <= pictureBytes[j]) && now.some((v, j) => (j & 3) !== 3 && v > 0);
      }
      assert.ok(darker, 'the picture faded');
      assert.equal(s.state, 'over');
      assert.equal(s.status, 0);
      const end = await page.$eval('#end', e => ({ hidden: e.hidden, text: e.textContent }));
      assert.equal(end.hidden, false);
      assert.match(end.text, /The show is over\./);
      assert.match(end.text, /Play again/);
      const black = await page.evaluate(() => window.__canvasBytes().every((v, j) => (j & 3) === 3 || v === 0));
      assert.ok(black, 'text mode leaves no picture on the canvas');
      await page.click('#again');
      k0 = k + 1;
    }
    assert.deepEqual(errors, []);
  },

  // Five chosen files play; a short file and a missing one get the program's own ending.
  async own_pictures({ browser, url }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vga-own-'));
    try {
      const names = writeOwnPictures(dir);
      const own = readShowFiles(dir, names);
      const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
      let previous = await startShow(page);
      const choose = async files => {
        const input = await page.$('#files');
        await input.uploadFile(...files.map(f => path.join(dir, f)));
        previous = await startShow(page, previous);
      };

      await choose(names);
      assert.equal(await frame(page, refreshFrame(0)), 0);
      await expectCanvas(page, scrToRgba(own['sorvel1.scr']), 'the first chosen picture');
      await playWholeShow(page, own, 1);

      // Named like the show's files, but the second is missing: the program's message and status 1.
      for (const [i, n] of ['sorvel1.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr'].entries())
        fs.copyFileSync(path.join(dir, names[i]), path.join(dir, n));
      await choose(['sorvel1.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr']);
      await frame(page, refreshFrame(0));
      let s = await state(page);
      assert.deepEqual([s.state, s.status], ['over', 1]);
      assert.match(await page.$eval('#console', e => e.textContent), /\nNemohu otevrit sorvel2\.scr\.\n/);
      assert.match(await page.$eval('#end', e => e.textContent), /exit status 1/);

      // A picture that ends inside its pixels: status 2, no message.
      fs.writeFileSync(path.join(dir, 'c.scr'), fs.readFileSync(path.join(dir, 'c.scr')).subarray(0, 5000));
      await choose(names);
      await frame(page, refreshFrame(0));
      s = await state(page);
      assert.deepEqual([s.state, s.status], ['over', 2]);
      const text = await page.$eval('#console', e => e.textContent);
      assert.doesNotMatch(text, /Nemohu/);
      assert.deepEqual(errors, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
};

const name = process.argv[2];
if (!cases[name]) {
  console.error(`usage: node web_test.js ${Object.keys(cases).join('|')}`);
  process.exit(64);
}
withPage(ctx => cases[name](ctx)).then(() => console.log(`${name}: passed`), e => {
  console.error(`${name}: FAILED\n${e.stack || e}`);
  process.exitCode = 1;
});
