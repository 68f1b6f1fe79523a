// SPDX-License-Identifier: GPL-3.0-or-later
// The page around the slide show: the canvas and its size, keys, clicks and
// taps, the pictures (the demo pictures beside the page, or the user's own),
// the console text, the end of the show and playing it again.
'use strict';

const SHOW_NAMES = ['sorvel1.scr', 'sorvel2.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr'];
// Keys without a character, in the order the display back-end numbers them.
const NAV_KEYS = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
                  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown',
                  'Insert', 'Delete'];
const NAV_BASE = 0x200000;
const SHIFT_TAB = NAV_BASE - 1;
const NAMED_CHARACTERS = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 };
const TIMING_LIMIT = 200000;

const $ = id => document.getElementById(id);
const canvas = $('screen');
const context = canvas.getContext('2d');
const image = context.createImageData(320, 200);
let show = null;       // the page object of the show that runs
let pictures = null;   // Map: name in the show -> bytes

// The largest whole multiple of 320 x 240 (device pixels) that fits, centred.
function fitCanvas() {
  const stage = $('stage');
  const dpr = window.devicePixelRatio || 1;
  const w = stage.clientWidth * dpr, h = stage.clientHeight * dpr;
  const n = Math.floor(Math.min(w / 320, h / 240));
  const f = n >= 1 ? n : Math.min(w / 320, h / 240);
  canvas.style.width = (320 * f / dpr) + 'px';
  canvas.style.height = (240 * f / dpr) + 'px';
}

function appendConsole(text) {
  const box = $('console');
  box.textContent += text + '\n';
  box.scrollTop = box.scrollHeight;
}

// What the display back-end and the clock of the program reach as Module.vgaPage.
function makePage() {
  return {
    keys: [],
    timing: [],          // per animation frame: [frame time, refresh due, refresh shown, ms the program ran]
    shown: -1,           // the refresh on the canvas
    waiting: false,      // the program waits for an animation frame
    frameTime: 0,
    resumed: undefined,
    state: 'running',    // then 'over'
    status: null,
    graphics(on) {
      if (!on) {
        context.fillStyle = '#000';
        context.fillRect(0, 0, 320, 200);
      }
      this.mode = on ? 'graphics' : 'text';
    },
    cursor(visible) { canvas.style.cursor = visible ? 'default' : 'none'; },
    draw(rgba, refresh) {
      if (this.abandoned) return;
      image.data.set(rgba);
      context.putImageData(image, 0, 0);
      this.shown = refresh;
    },
    nextFrame(due) {
      if (this.abandoned) return new Promise(() => {});   // a show replaced by another stops here
      const now = performance.now();
      if (this.resumed !== undefined && this.timing.length < TIMING_LIMIT)
        this.timing.push([this.frameTime, due, this.shown, now - this.resumed]);
      this.waiting = true;
      return new Promise(resolve => requestAnimationFrame(t => {
        this.waiting = false;
        this.frameTime = t;
        this.resumed = performance.now();
        resolve(t);
      }));
    },
  };
}

function keyCode(e) {
  if (e.key in NAMED_CHARACTERS) return e.key === 'Tab' && e.shiftKey ? SHIFT_TAB : NAMED_CHARACTERS[e.key];
  const nav = NAV_KEYS.indexOf(e.key);
  if (nav >= 0) {
    const mod = e.ctrlKey ? 2 : e.altKey ? 3 : e.shiftKey ? 1 : 0;
    return NAV_BASE + 4 * nav + mod;
  }
  if ([...e.key].length === 1) {
    const c = e.key.codePointAt(0);
    if (e.ctrlKey && /^[a-z]$/i.test(e.key)) return c & 0x1f;
    return c;
  }
  return -1;   // a modifier alone, and keys DOS has no code for
}

function pressKey(code) {
  if (show && show.state === 'running' && show.keys.length < 64) show.keys.push(code);
}

function ended(page, status) {
  if (page.state === 'over' || page.abandoned) return;
  page.state = 'over';
  page.status = status;
  $('end-text').textContent = status === 0 ? 'The show is over.' : `The show is over (exit status ${status}).`;
  $('end').hidden = false;
  $('again').focus();
}

async function demoPictures() {
  const files = new Map();
  for (const name of SHOW_NAMES) {
    const response = await fetch(name);
    if (response.ok) files.set(name, new Uint8Array(await response.arrayBuffer()));
  }
  return files;
}

// The user's files under the show's names: by name when they carry them, else in name order.
async function chosenPictures(list) {
  const files = [...list].sort((a, b) => a.name.localeCompare(b.name));
  const byName = files.every(f => SHOW_NAMES.includes(f.name.toLowerCase()));
  const chosen = new Map();
  for (let i = 0; i < files.length && i < SHOW_NAMES.length; ++i) {
    const name = byName ? files[i].name.toLowerCase() : SHOW_NAMES[i];
    chosen.set(name, new Uint8Array(await files[i].arrayBuffer()));
  }
  return chosen;
}

async function play(files) {
  if (show && show.state === 'running') show.abandoned = true;   // one show at a time
  pictures = files;
  $('console').textContent = '';
  $('end').hidden = true;
  context.fillStyle = '#000';
  context.fillRect(0, 0, 320, 200);
  show = makePage();
  const page = show;
  window.vgaShow = page;
  canvas.focus();
  try {
    const module = await createSlideShow({
      canvas,
      vgaPage: page,
      print: text => { if (!page.abandoned) appendConsole(text); },
      printErr: text => { if (!page.abandoned) appendConsole(text); },
      stdin: () => null,   // the keyboard is the page's
      preRun: [module => {
        module.ENV.VGA_CLOCK = 'page';
        module.ENV.VGA_DISPLAY = 'web';
        for (const [name, bytes] of files) module.FS.writeFile(name, bytes);
      }],
      onExit: status => ended(page, status),
    });
    // main runs across animation frames; when it returns, the C library's exit
    // flushes and ends as it does for a program that calls exit itself.
    const status = await module.ccall('main', 'number', ['number', 'number'], [0, 0], { async: true });
    module._exit(status);
  } catch (e) {
    if (e && e.name === 'ExitStatus') {
      ended(page, e.status);
    } else {
      appendConsole(String(e));
      ended(page, -1);
    }
  }
}

function vgaStart() {
  fitCanvas();
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);
  $('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen();
  });
  window.addEventListener('keydown', e => {
    if (e.target instanceof HTMLButtonElement || e.target instanceof HTMLInputElement) return;
    const code = keyCode(e);
    if (code < 0) return;
    e.preventDefault();
    pressKey(code);
  });
  canvas.addEventListener('pointerdown', e => {
    e.preventDefault();
    pressKey(13);
  });
  $('again').addEventListener('click', () => play(pictures));
  $('files').addEventListener('change', async e => {
    if (e.target.files.length) play(await chosenPictures(e.target.files));
    e.target.value = '';
  });
  window.addEventListener('dragover', e => e.preventDefault());
  window.addEventListener('drop', async e => {
    e.preventDefault();
    if (e.dataTransfer.files.length) play(await chosenPictures(e.dataTransfer.files));
  });
  demoPictures().then(play);
}
