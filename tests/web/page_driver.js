// SPDX-License-Identifier: GPL-3.0-or-later
// Serves the page on 127.0.0.1 (a port of its own) and opens it in headless
// Chromium through puppeteer-core. Shared by the web tests and the web benchmark.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SITE = process.env.VGA_WEB_SITE;
const MODULES = process.env.VGA_NODE_MODULES;
const CHROMIUM = process.env.VGA_CHROMIUM || '/usr/bin/chromium';
const SHOW_NAMES = ['sorvel1.scr', 'sorvel2.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr'];

if (!SITE || !MODULES) throw new Error('VGA_WEB_SITE and VGA_NODE_MODULES must name the page and puppeteer-core');
const puppeteer = require(path.join(MODULES, 'puppeteer-core'));

// Stopped by a signal (ctest's timeout, Ctrl+C), this process still runs its
// exit handlers: the server ends with it.
for (const [signal, n] of [['SIGINT', 2], ['SIGTERM', 15]]) process.on(signal, () => process.exit(128 + n));

// The page's own server (web/serve.py) on a port the system picks; resolves to { url, stop }.
function serve(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', path.join(__dirname, '../../web/serve.py'), dir, '0'],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    const timer = setTimeout(() => { stop(); reject(new Error('the server did not start: ' + out + err)); }, 10000);
    const stop = () => { if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM'); };
    process.on('exit', stop);   // also when this process is stopped by a signal (above)
    server.stdout.on('data', d => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${m[1]}/`, stop });
      }
    });
    server.stderr.on('data', d => { err += d; });
    server.on('error', e => { clearTimeout(timer); reject(e); });
  });
}

// Headless Chromium on a fresh profile; --no-sandbox only as root.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vga-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, ignoreDefaultArgs: true,
                                           pipe: true });
  const close = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// A page with the page's messages gathered: console errors and uncaught exceptions.
// Every response is kept too: { url, status, encoding }.
async function openPage(browser, url, { beforeLoad, viewport = { width: 1024, height: 768 }, network } = {}) {
  const page = await browser.newPage();
  const errors = [], responses = [];
  page.on('response', r => responses.push({ url: r.url(), status: r.status(),
                                            encoding: r.headers()['content-encoding'] || 'identity' }));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', e => errors.push(String(e)));
  page.on('requestfailed', r => errors.push('request failed: ' + r.url()));
  page.on('response', r => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.setViewport(viewport);
  if (network) await page.emulateNetworkConditions(network);   // { download, upload: bytes/s, latency: ms }
  if (beforeLoad) await page.evaluateOnNewDocument(...beforeLoad);   // [function, ...arguments]
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors, responses };
}

// Runs body(context) with a server, a browser and a clean-up on every path.
async function withPage(body, site = SITE) {
  const server = await serve(site);
  let chrome = null;
  try {
    chrome = await launch();
    return await body({ browser: chrome.browser, url: server.url });
  } finally {
    if (chrome) await chrome.close();
    server.stop();
  }
}

// An SCR file's pixels as the canvas shows them: RGBA bytes, 320 x 200.
function scrToRgba(bytes) {
  const out = new Uint8Array(320 * 200 * 4);
  const c = v => ((v & 63) << 2) | ((v & 63) >> 4);
  for (let i = 0; i < 64000; ++i) {
    const p = bytes[784 + i];
    out[4 * i] = c(bytes[16 + 3 * p]);
    out[4 * i + 1] = c(bytes[16 + 3 * p + 1]);
    out[4 * i + 2] = c(bytes[16 + 3 * p + 2]);
    out[4 * i + 3] = 255;
  }
  return out;
}

module.exports = { SITE, SHOW_NAMES, serve, launch, openPage, withPage, scrToRgba };
