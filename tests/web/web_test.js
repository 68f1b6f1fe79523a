// SPDX-License-Identifier: GPL-3.0-or-later
// The page in headless Chromium: `node web_test.js CASE`. The page's
// animation frames and clock are the test's own (a fake requestAnimationFrame
// and performance.now), so every case is deterministic.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const zlib = require('zlib');
const { SITE, SHOW_NAMES, serve, withPage, openPage, scrToRgba } = require('./page_driver');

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
  // A hash of the picture the show drew (320 x 200; the canvas shows it scaled).
  window.__canvasHash = () => {
    const d = window.vgaPicture.getContext('2d').getImageData(0, 0, 320, 200).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; ++i) h = Math.imul(h ^ d[i], 16777619);
    return h >>> 0;
  };
  // What became of every key, after the page's own listeners.
  window.__keys = [];
  window.addEventListener('keydown', e => window.__keys.push({ key: e.key, prevented: e.defaultPrevented }));
  window.__canvasBytes = () => Array.from(window.vgaPicture.getContext('2d').getImageData(0, 0, 320, 200).data);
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

// A key combination as puppeteer names keys: 'Control+KeyR'.
async function press(page, combo) {
  const keys = combo.split('+');
  for (const k of keys.slice(0, -1)) await page.keyboard.down(k);
  await page.keyboard.press(keys[keys.length - 1]);
  for (const k of keys.slice(0, -1).reverse()) await page.keyboard.up(k);
}

// Whether the page took a key combination from the browser, and the codes it gave the show.
async function tryKey(page, combo) {
  const before = await page.evaluate(() => [window.__keys.length, window.vgaShow.keys.length]);
  await press(page, combo);
  return page.evaluate(([k, q]) => ({ prevented: window.__keys.slice(k).some(e => e.prevented),
                                      codes: window.vgaShow.keys.slice(q) }), before);
}

// Plays the show from refresh k with a key pressed at once (it waits in the
// keyboard buffer) until it is over; returns the next refresh.
async function runToEnd(page, k) {
  await page.focus('#screen');
  await page.keyboard.press('Enter');
  for (const end = k + 3000; k < end; ++k) {
    await frame(page, refreshFrame(k));
    if ((await state(page)).state === 'over') return k + 1;
  }
  throw new Error('the show did not end');
}

// An element as the accessibility tree has it.
async function ax(page, sel) {
  const n = await page.accessibility.snapshot({ root: await page.$(sel), interestingOnly: false });
  return n && { role: n.role, name: n.name, description: n.description };
}

const sameShow = (page, show) => page.evaluate(s => window.vgaShow === s && s.state === 'running', show);
const message = page => page.$eval('#message', e => e.textContent);

// Chooses files with the page's button (Enter on it) and the chooser it opens,
// as the browser hands it over (interception on before the key, so no race).
async function chooseFiles(page, paths) {
  const cdp = await page.createCDPSession();
  try {
    await cdp.send('Page.enable');
    await cdp.send('Page.setInterceptFileChooserDialog', { enabled: true });
    let timer;
    const opened = new Promise((resolve, reject) => {
      cdp.once('Page.fileChooserOpened', resolve);
      timer = setTimeout(() => reject(new Error('no file chooser opened')), 10000);
    });
    await page.focus('#choose');
    await page.keyboard.press('Enter');
    const chooser = await opened.finally(() => clearTimeout(timer));
    assert.equal(chooser.mode, 'selectMultiple', 'the chooser takes several files');
    await cdp.send('DOM.setFileInputFiles', { files: paths, backendNodeId: chooser.backendNodeId });
  } finally {
    await cdp.detach();
  }
}

// Drops files on the stage: [name, bytes] pairs.
function dropFiles(page, files) {
  return page.evaluate(list => {
    const dt = new DataTransfer();
    for (const [name, b64] of list)
      dt.items.add(new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name));
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true,
                                                                            cancelable: true }));
  }, files.map(([n, b]) => [n, b.toString('base64')]));
}

// A file that starts as a PNG does, n bytes long.
function png(n) {
  const b = Buffer.alloc(n);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(b);
  for (let i = 8, x = 12345; i < n; ++i) b[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return b;
}

// The canvas against the picture the show drew: each VGA pixel a whole block of canvas pixels.
const scaledMismatches = page => page.evaluate(() => {
  const c = document.getElementById('screen');
  const big = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const small = window.vgaPicture.getContext('2d').getImageData(0, 0, 320, 200).data;
  const kx = c.width / 320, ky = c.height / 200;
  let bad = 0;
  for (let y = 0; y < c.height; ++y) {
    for (let x = 0; x < c.width; ++x) {
      const i = 4 * (y * c.width + x), j = 4 * (Math.floor(y / ky) * 320 + Math.floor(x / kx));
      if (big[i] !== small[j] || big[i + 1] !== small[j + 1] || big[i + 2] !== small[j + 2]) ++bad;
    }
  }
  return bad;
});

const rect = (page, id) => page.$eval('#' + id, e => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
});

// Desktop and phone sizes: where the picture must reach (`fills`), and where the bar goes.
const VIEWPORTS = [
  { name: 'desktop 1280 x 800', viewport: { width: 1280, height: 800 }, fills: 'height', beside: true,
    shot: ['web_desktop.png', 0.5] },
  { name: 'desktop 1920 x 1080', viewport: { width: 1920, height: 1080 }, fills: 'height', beside: true },
  { name: 'desktop 1024 x 768', viewport: { width: 1024, height: 768 }, fills: 'height less a slim bar', beside: false },
  { name: 'phone held sideways', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true,
                                             hasTouch: true }, fills: 'height', beside: true,
    shot: ['web_phone.png', 0.75] },
  { name: 'phone upright', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    fills: 'width', beside: false },
  { name: 'small window at 150 %', viewport: { width: 500, height: 300, deviceScaleFactor: 1.5 },
    fills: 'height less a slim bar', beside: false },
];
const SLIM_BAR = 64;   // CSS pixels: two rows of controls at most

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
    assert.deepEqual(errors, []);
  },

  // On a slow link everything is fetched at once, compressed, each file once;
  // the page shows it is loading from its first paint until the first picture.
  async loading({ browser, url }) {
    const network = { download: 10e6 / 8, upload: 10e6 / 8, latency: 100 };
    const { page, errors, responses } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS], network });
    await startShow(page);
    const site = ['', 'page.js', 'slideshow.js', 'slideshow.wasm', ...SHOW_NAMES];
    for (const f of site) {
      const got = responses.filter(r => r.url === url + f);
      assert.equal(got.length, 1, `${f || 'the page'} fetched ${got.length} times`);
      assert.equal(got[0].encoding, 'gzip', `${f || 'the page'} sent as ${got[0].encoding}`);
    }
    const timing = await page.evaluate(names => {
      const res = performance.getEntriesByType('resource').filter(e => names.includes(e.name.split('/').pop()));
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return { starts: res.map(e => e.startTime), ends: res.map(e => e.responseEnd), paint: paint && paint.startTime };
    }, ['slideshow.wasm', ...SHOW_NAMES]);
    assert.equal(timing.starts.length, 6);
    assert.ok(Math.max(...timing.starts) < Math.min(...timing.ends),
              `the program and the pictures one after another: started ${timing.starts}, ended ${timing.ends}`);
    assert.ok(timing.paint !== undefined && timing.paint < Math.max(...timing.ends),
              `first paint at ${timing.paint} ms, the last file at ${Math.max(...timing.ends)} ms`);
    const loading = () => page.$eval('#loading', e => !e.hidden && e.getBoundingClientRect().height > 0);
    assert.ok(await loading(), 'the progress is up until the first picture');
    assert.deepEqual(await page.$eval('#progress', e => [e.value, e.max]), [6, 6]);
    await frame(page, refreshFrame(0));
    assert.ok(!(await loading()), 'the progress is gone with the first picture');
    assert.deepEqual(errors, []);
  },

  // A site without one of the demo pictures: the program's own message and status.
  async missing_picture({ browser, url }) {
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    await frame(page, refreshFrame(0));
    const s = await state(page);
    assert.deepEqual([s.state, s.status], ['over', 1]);
    assert.match(await page.$eval('#console', e => e.textContent), /\nNemohu otevrit sorvel2\.scr\.\n/);
    assert.match(await page.$eval('#end', e => e.textContent), /exit status 1/);
    assert.ok(errors.some(e => /sorvel2\.scr/.test(e)) && errors.every(e => /404/.test(e)), `errors: ${errors}`);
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

  // The largest 4:3 box the viewport leaves, at desktop and phone sizes; the
  // canvas the largest whole multiple of the picture that fits in device
  // pixels, each VGA pixel a block of it, scaled smoothly to the box; the
  // console on demand, beside the picture or under the bar, never over it.
  async layout({ browser, url }) {
    for (const v of VIEWPORTS) {
      const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS], viewport: v.viewport });
      await startShow(page);
      for (let k = 0; k < 60; ++k) await frame(page, refreshFrame(k));
      const { width: W, height: H, deviceScaleFactor: dpr = 1 } = v.viewport;
      const box = await rect(page, 'screen'), stage = await rect(page, 'stage'), side = await rect(page, 'side');
      const at = `${v.name}: the picture is ${box.width} x ${box.height} at (${box.left}, ${box.top})`;
      assert.ok(Math.abs(box.width * 3 - box.height * 4) < 2, `${at}, not 4:3`);
      assert.ok(Math.abs(box.left + box.right - stage.left - stage.right) < 1 &&
                Math.abs(box.top + box.bottom - stage.top - stage.bottom) < 1, `${at}, not centred on the stage`);
      if (v.fills === 'height') assert.ok(box.height >= H - 0.5, `${at}, short of the height`);
      if (v.fills === 'width') assert.ok(box.width >= W - 0.5, `${at}, short of the width`);
      if (v.fills === 'height less a slim bar') assert.ok(box.height >= H - SLIM_BAR, `${at}, the bar too tall`);
      assert.equal(side.left >= box.right - 0.5, v.beside, `${at}, the bar beside it: ${side.left >= box.right}`);

      const store = await page.$eval('#screen', e => [e.width, e.height, getComputedStyle(e).imageRendering]);
      const [w, h] = [box.width * dpr, box.height * dpr];
      assert.ok(store[0] % 320 === 0 && store[1] % 200 === 0, `${v.name}: the canvas is ${store[0]} x ${store[1]}`);
      assert.ok((store[0] === 320 || store[0] <= w + 0.5) && store[0] + 320 > w + 0.5 &&
                (store[1] === 200 || store[1] <= h + 0.5) && store[1] + 200 > h + 0.5,
                `${v.name}: the canvas is ${store[0]} x ${store[1]} for a box of ${w} x ${h} device pixels`);
      assert.equal(store[2], 'auto', 'scaled smoothly from the canvas to the box');
      assert.equal(await scaledMismatches(page), 0, `${v.name}: canvas pixels not their VGA pixel's`);

      if (v.shot && process.env.VGA_WEB_SHOTS) {
        await page.screenshot({ path: path.join(process.env.VGA_WEB_SHOTS, v.shot[0]),
                                clip: { x: 0, y: 0, width: W, height: H, scale: v.shot[1] / dpr } });
      }

      assert.ok(await page.$eval('#console', e => e.hidden), 'the console waits to be asked for');
      await page.click('#console-toggle');
      const con = await rect(page, 'console'), after = await rect(page, 'screen');
      assert.equal(await page.$eval('#console-toggle', e => e.getAttribute('aria-expanded')), 'true');
      assert.ok(con.height > 0 && (con.left >= after.right - 0.5 || con.top >= after.bottom - 0.5),
                `${v.name}: the console over the picture`);
      if (v.beside) assert.deepEqual(after, box, `${v.name}: the console beside the picture resized it`);
      await page.click('#console-toggle');
      assert.ok(await page.$eval('#console', e => e.hidden));
      assert.deepEqual(errors, []);
      await page.close();
    }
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

  // A key starts the fade; the page reaches its end and plays again; a tap on
  // the stage beside the picture ends the second show.
  async key_and_end({ browser, url }) {
    const files = readShowFiles(SITE);
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    const beside = async page => {
      const box = await rect(page, 'screen'), stage = await rect(page, 'stage');
      assert.ok(box.left - stage.left > 10, 'the stage has room beside the picture');
      await page.touchscreen.tap(stage.left + 5, (stage.top + stage.bottom) / 2);
    };
    const endings = [page => page.keyboard.press('x'), beside];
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

  // A key pressed early waits in the keyboard buffer, as on DOS: the show
  // passes all its pictures and fades at once after the last transition.
  async type_ahead({ browser, url }) {
    const expected = milestones(readShowFiles(SITE)).slice(0, -1);   // the last frame already fades
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    let next = 0, lastAt = -1, k = 0, s;
    for (; k < 3000; ++k) {
      if (k === 10) await page.keyboard.press('x');   // the picture has focus from the start
      await frame(page, refreshFrame(k));
      if ((s = await state(page)).state === 'over') break;
      if (next < expected.length && await page.evaluate(() => window.__canvasHash()) === expected[next].hash &&
          ++next === expected.length) lastAt = k;
    }
    assert.equal(next, expected.length, `the show never showed ${expected[next] && expected[next].name}`);
    assert.deepEqual([s.state, s.status], ['over', 0]);
    // The last transition (107 refreshes at speed 2), then the fade (about 45).
    assert.ok(k - lastAt < 107 + 60, `the show ended ${k - lastAt} refreshes after the last transition began`);
    assert.match(await page.$eval('#help', e => e.textContent), /keyboard buffer/);
    assert.deepEqual(errors, []);
  },

  // The show's keys only while the picture has focus and the show runs, never
  // with Ctrl, Alt or Meta; Tab moves focus through named controls; the
  // picture shows a ring when reached by keyboard.
  async keys({ browser, url }) {
    const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
    await startShow(page);
    await frame(page, refreshFrame(0));
    const browserKeys = ['Tab', 'Shift+Tab', 'F5', 'Control+KeyR', 'Control+KeyL', 'Control+KeyF', 'Control+KeyP',
                         'Control+Equal', 'Control+Minus', 'Control+Digit0', 'F1', 'F11', 'F12', 'Alt+ArrowLeft',
                         'Control+KeyC', 'Escape', 'Alt+KeyX', 'Meta+KeyX', 'Control+Shift+KeyI'];
    const showKeys = [['KeyX', [120]], ['Shift+KeyX', [88]], ['Enter', [13]], ['Space', [32]], ['Backspace', [8]],
                      ['Digit7', [55]], ['ArrowLeft'], ['Shift+ArrowLeft'], ['Home'], ['PageDown'], ['Delete']];
    const focused = () => page.evaluate(() => [document.activeElement.id,
                                               document.activeElement.matches(':focus-visible')]);
    const check = async (during) => {
      for (const combo of browserKeys) {
        await page.focus('#screen');
        const r = await tryKey(page, combo);
        assert.deepEqual(r, { prevented: false, codes: [] }, `${combo} ${during} is the browser's`);
      }
    };
    assert.deepEqual(await focused(), ['screen', false], 'the picture has focus, without a ring, at the start');
    await check('during the show');
    const nav = [];
    for (const [combo, codes] of showKeys) {
      await page.focus('#screen');
      const r = await tryKey(page, combo);
      assert.equal(r.prevented, true, `${combo} is the show's`);
      assert.equal(r.codes.length, 1, `${combo} gave the show ${r.codes}`);
      if (codes) assert.deepEqual(r.codes, codes, combo);
      else nav.push(r.codes[0]);
    }
    assert.equal(new Set(nav).size, nav.length, `keys without a character: codes ${nav}`);
    assert.ok(nav.every(c => c > 0x10ffff), `keys without a character: codes ${nav} among the characters'`);

    // Focus: Tab goes from the picture through the controls, each with a name; the chooser among them.
    await page.focus('#screen');
    const order = [];
    for (let i = 0; i < 4; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => {
        const e = document.activeElement;
        return e.tagName === 'BUTTON' ? e.textContent.trim() : e.id;
      }));
    }
    assert.deepEqual(order, ['Full screen', 'Your pictures…', 'Demo pictures', 'Console']);
    await page.focus('#fullscreen');
    await press(page, 'Shift+Tab');
    assert.deepEqual(await focused(), ['screen', true], 'Shift+Tab back to the picture: focused, with a ring');
    assert.notEqual(await page.$eval('#screen', e => getComputedStyle(e).outlineStyle), 'none');
    const screen = await ax(page, '#screen');
    assert.equal(screen.role, 'image');
    assert.equal(screen.name, 'The slide show');
    assert.match(screen.description, /Press a key/);
    assert.deepEqual(await ax(page, '#choose'), { role: 'button', name: 'Your pictures…', description: undefined });

    // Not the show's: a key on a control, or while the picture is not focused.
    await page.focus('#console-toggle');
    assert.deepEqual(await tryKey(page, 'KeyX'), { prevented: false, codes: [] }, 'x on a button');

    // After the show: all the browser's.
    await runToEnd(page, 1);
    await check('after the show');
    for (const combo of ['KeyX', 'Space', 'ArrowLeft']) {
      await page.focus('#screen');
      assert.equal((await tryKey(page, combo)).prevented, false, `${combo} after the show`);
    }
    assert.deepEqual(errors, []);
  },

  // Chosen and dropped files are checked before they play: which file plays
  // as which picture and why; what is wrong, naming the file; what to do when
  // there are not five. A failed set never plays; Play again and the demo
  // pictures come back without a reload.
  async own_pictures({ browser, url }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vga-own-'));
    try {
      const names = writeOwnPictures(dir);
      const own = readShowFiles(dir, names);
      const good = fs.readFileSync(path.join(dir, 'c.scr'));
      const { page, errors } = await openPage(browser, url, { beforeLoad: [fakeFrames, ORIGIN_MS] });
      let previous = await startShow(page);

      // In name order, whatever order they were chosen in.
      await chooseFiles(page, [3, 0, 4, 2, 1].map(i => path.join(dir, names[i])));
      previous = await startShow(page, previous);
      assert.match(await message(page), /^Playing your pictures in name order: a-title\.scr first, b\.scr second, c\.scr third, d\.scr the title card, e\.scr fourth\./);
      assert.equal((await ax(page, '#message')).role, 'status', 'the message is a live region');
      assert.equal(await frame(page, refreshFrame(0)), 0);
      await expectCanvas(page, scrToRgba(own['sorvel1.scr']), 'the first chosen picture');
      let k = 1 + (await playWholeShow(page, own, 1)).length;   // the next refresh on the page's clock

      // By name, in any case: the files named as the show's go where their names say.
      const named = path.join(dir, 'named');
      fs.mkdirSync(named);
      const byName = ['SORVEL1.SCR', 'Sorvel2.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.SCR'];
      byName.forEach((n, i) => fs.copyFileSync(path.join(dir, names[4 - i]), path.join(named, n)));
      await chooseFiles(page, byName.map(n => path.join(named, n)));
      previous = await startShow(page, previous);
      assert.match(await message(page), /^Playing your pictures by their names: SORVEL1\.SCR first, Sorvel2\.scr second, sorvel3\.scr third, sorvel\.scr the title card, sorvel4\.SCR fourth\./);
      await frame(page, refreshFrame(k++));
      await expectCanvas(page, scrToRgba(fs.readFileSync(path.join(dir, names[4]))), 'SORVEL1.SCR first');

      const eightBit = Buffer.from(good);
      eightBit[16 + 3 * 200 + 1] = 64;
      const rejected = [
        { what: 'an empty file', set: { 'c.scr': Buffer.alloc(0) }, says: [/c\.scr is empty\./] },
        { what: 'a short file', set: { 'c.scr': good.subarray(0, 5000) },
          says: [/c\.scr is not an SCR picture: it has 5,000 bytes, an SCR picture 64,784\./] },
        { what: 'a PNG renamed', set: { 'c.scr': png(67) },
          says: [/c\.scr is a PNG image, not an SCR picture: it has 67 bytes/] },
        { what: 'a larger PNG', set: { 'c.scr': png(100000) },
          says: [/c\.scr is a PNG image, not an SCR picture: it has 100,000 bytes/] },
        { what: 'a PNG of a picture\'s size', set: { 'c.scr': png(64784) },
          says: [/c\.scr is a PNG image, not an SCR picture: its palette has values above 63 in \d+ of its 256 colours/] },
        { what: 'one palette value above 63', set: { 'c.scr': eightBit },
          says: [/c\.scr is not an SCR picture: its palette has values above 63 in 1 of its 256 colours/] },
        { what: 'two bad files', set: { 'b.scr': Buffer.alloc(0), 'e.scr': good.subarray(0, 784) },
          says: [/b\.scr is empty/, /e\.scr is not an SCR picture: it has 784 bytes/] },
        { what: 'three files', keep: 3, says: [/^You chose 3 files; the show takes five/], not: /scrtool|sorvel/ },
        { what: 'one file', keep: 1, says: [/^You chose 1 file; the show takes five/], not: /scrtool|sorvel/ },
        { what: 'six files, dropped', set: { 'f.scr': good }, drop: true, says: [/^You chose 6 files; the show takes five/] },
        { what: 'six files, one short, dropped', set: { 'f.scr': good.subarray(1) }, drop: true,
          says: [/^You chose 6 files/, /f\.scr is not an SCR picture: it has 64,783 bytes/] },
      ];
      for (const [i, r] of rejected.entries()) {
        const files = names.slice(0, r.keep || 5).map(n => [n, fs.readFileSync(path.join(dir, n))]);
        for (const [n, b] of Object.entries(r.set || {})) {
          const at = files.findIndex(f => f[0] === n);
          if (at >= 0) files[at][1] = b; else files.push([n, b]);
        }
        if (r.drop) {
          await dropFiles(page, files);
        } else {
          const sub = path.join(dir, `set${i}`);
          fs.mkdirSync(sub);
          for (const [n, b] of files) fs.writeFileSync(path.join(sub, n), b);
          await chooseFiles(page, files.map(([n]) => path.join(sub, n)));
        }
        await page.waitForFunction(() => /Nothing new plays/.test(document.getElementById('message').textContent),
                                   { polling: 20, timeout: 10000 });
        const text = await message(page);
        for (const m of r.says) assert.match(text, m, `${r.what}: ${text}`);
        if (r.not) assert.doesNotMatch(text, r.not, `${r.what}: ${text}`);
        assert.ok(await sameShow(page, previous), `${r.what}: the show was replaced`);
        await page.$eval('#message', e => { e.textContent = ''; });
      }

      // Play again plays the last set that played; the demo pictures come back.
      k = await runToEnd(page, k);
      await page.click('#again');
      previous = await startShow(page, previous);
      await frame(page, refreshFrame(k++));
      await expectCanvas(page, scrToRgba(fs.readFileSync(path.join(dir, names[4]))), 'played again');
      await page.click('#demo');
      previous = await startShow(page, previous);
      await frame(page, refreshFrame(k++));
      await expectCanvas(page, scrToRgba(fs.readFileSync(path.join(SITE, 'sorvel1.scr'))), 'the demo again');
      assert.equal(await message(page), '');
      assert.deepEqual(errors, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },

  // The page's server: gzip where the request takes it and a fresh FILE.gz is
  // there, the file as it is otherwise; nothing outside the site.
  async server() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vga-serve-'));
    const site = path.join(root, 'site');
    fs.mkdirSync(site);
    const put = (name, bytes, age = 0) => {
      fs.writeFileSync(path.join(site, name), bytes);
      const t = Date.now() / 1000 - age;
      fs.utimesSync(path.join(site, name), t, t);
    };
    const wasm = Buffer.from('\0asm program bytes');
    put('index.html', '<!DOCTYPE html>page', 10);
    put('index.html.gz', zlib.gzipSync('<!DOCTYPE html>page'), 10);
    put('slideshow.wasm', wasm, 10);
    put('slideshow.wasm.gz', zlib.gzipSync(wasm), 5);
    put('stale.js', 'new', 0);
    put('stale.js.gz', zlib.gzipSync('old'), 10);
    put('plain.scr', 'pixels');
    fs.writeFileSync(path.join(root, 'secret'), 'not served');
    const server = await serve(site);
    const get = (p, encoding) => new Promise((resolve, reject) => {
      const headers = encoding === undefined ? {} : { 'Accept-Encoding': encoding };
      http.get(server.url.replace(/\/$/, '') + p, { headers }, res => {
        const chunks = [];
        res.on('data', c => chunks.push(c));
        res.on('end', () => {
          const body = Buffer.concat(chunks);
          const coding = res.headers['content-encoding'] || 'identity';
          resolve({ status: res.statusCode, coding, type: res.headers['content-type'],
                    body: coding === 'gzip' ? zlib.gunzipSync(body).toString() : body.toString() });
        });
      }).on('error', reject);
    });
    try {
      const table = [
        ['/slideshow.wasm', 'gzip, deflate, br', 200, 'gzip', wasm.toString(), 'application/wasm'],
        ['/slideshow.wasm', undefined, 200, 'identity', wasm.toString(), 'application/wasm'],
        ['/slideshow.wasm', 'br, gzip;q=0', 200, 'identity', wasm.toString()],
        ['/slideshow.wasm', 'br;q=1, GZIP;q=0.5', 200, 'gzip', wasm.toString()],
        ['/slideshow.wasm', '*', 200, 'gzip', wasm.toString()],
        ['/', 'gzip', 200, 'gzip', '<!DOCTYPE html>page', 'text/html'],
        ['/index.html?x=1', 'gzip', 200, 'gzip', '<!DOCTYPE html>page'],
        ['/stale.js', 'gzip', 200, 'identity', 'new'],
        ['/plain.scr', 'gzip', 200, 'identity', 'pixels'],
        ['/missing.scr', 'gzip', 404],
        ['/../secret', 'gzip', 404],
        ['/%2e%2e/secret', 'gzip', 404],
        ['/..%2fsecret', 'gzip', 404],
      ];
      for (const [p, encoding, status, coding, body, type] of table) {
        const r = await get(p, encoding);
        const what = `${p} with Accept-Encoding ${encoding}`;
        assert.equal(r.status, status, what);
        if (status !== 200) continue;
        assert.equal(r.coding, coding, what);
        assert.equal(r.body, body, what);
        if (type) assert.ok(r.type.startsWith(type), `${what}: ${r.type}`);
      }
    } finally {
      server.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  },
};

// Cases that need no browser, and cases on a site of their own.
const ALONE = { server: true };
const SITES = {
  missing_picture: dir => {
    for (const f of fs.readdirSync(SITE)) if (!f.startsWith('sorvel2.scr')) fs.copyFileSync(path.join(SITE, f), path.join(dir, f));
  },
};

async function run(name) {
  if (ALONE[name]) return cases[name]();
  if (!SITES[name]) return withPage(ctx => cases[name](ctx));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vga-site-'));
  try {
    SITES[name](dir);
    return await withPage(ctx => cases[name](ctx), dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const name = process.argv[2];
if (!cases[name]) {
  console.error(`usage: node web_test.js ${Object.keys(cases).join('|')}`);
  process.exit(64);
}
run(name).then(() => console.log(`${name}: passed`), e => {
  console.error(`${name}: FAILED\n${e.stack || e}`);
  process.exitCode = 1;
});
