// SPDX-License-Identifier: GPL-3.0-or-later
// The page around the slide show: loading, the picture's size and scaling,
// keys, clicks and taps, the pictures (the demo pictures beside the page, or
// the user's own, checked first), the console text, the end of the show and
// playing it again.
'use strict';

const SHOW_NAMES = ['sorvel1.scr', 'sorvel2.scr', 'sorvel3.scr', 'sorvel.scr', 'sorvel4.scr'];
const ROLES = ['first', 'second', 'third', 'the title card', 'fourth'];
const SCR_BYTES = 64784, PALETTE_AT = 16, PIXELS_AT = 784;
// Keys without a character that the show takes; the display back-end numbers
// F1 … F12 before them (those stay the browser's).
const NAV_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown',
                  'Insert', 'Delete'];
const NAV_BASE = 0x200000 + 4 * 12;
const NAMED_CHARACTERS = { Enter: 13, Backspace: 8 };
const SIDE_MIN = 160;   // CSS pixels beside a full-height picture that make room for the bar there
const TIMING_LIMIT = 200000;

const $ = id => document.getElementById(id);
const canvas = $('screen');
const view = canvas.getContext('2d');
const picture = Object.assign(document.createElement('canvas'), { width: 320, height: 200 });   // what the show drew
const pictureContext = picture.getContext('2d');
const image = pictureContext.createImageData(320, 200);
window.vgaPicture = picture;
let show = null;       // the page object of the show that runs
let pictures = null;   // Map: name in the show -> bytes

// Everything the show needs is fetched at once; the bar counts it in.
let loaded = 0;
const counted = p => p.then(v => { $('progress').value = ++loaded; return v; });
const fetchBytes = name => fetch(name).then(r => {
  if (!r.ok) throw new Error(`${name}: HTTP ${r.status}`);
  return r.arrayBuffer();
});
const program = counted(fetchBytes('slideshow.wasm').then(b => WebAssembly.compile(b)));
const demo = Promise.all(SHOW_NAMES.map(n => counted(fetchBytes(n).then(b => [n, new Uint8Array(b)], () => null))))
  .then(entries => new Map(entries.filter(e => e)));

// The picture scaled sharply: by whole multiples (nearest neighbour) into the
// canvas, which the browser then scales smoothly to its 4:3 box, so every VGA
// row is as tall as the next.
function paint() {
  view.imageSmoothingEnabled = false;
  view.drawImage(picture, 0, 0, canvas.width, canvas.height);
}

function blank() {
  pictureContext.fillStyle = '#000';
  pictureContext.fillRect(0, 0, 320, 200);
  paint();
}

function fitCanvas([entry]) {
  const dpr = window.devicePixelRatio || 1;
  const width = 320 * Math.max(1, Math.floor(entry.contentRect.width * dpr / 320 + 1e-3));
  const height = 200 * Math.max(1, Math.floor(entry.contentRect.height * dpr / 200 + 1e-3));
  if (canvas.width === width && canvas.height === height) return;
  canvas.width = width;
  canvas.height = height;
  paint();
}

// The bar beside the picture where a full-height picture leaves room for it, else under it.
function layout() {
  document.body.classList.toggle('wide', innerWidth - innerHeight * 4 / 3 >= SIDE_MIN);
}

function appendConsole(text) {
  const box = $('console');
  box.textContent += text + '\n';
  box.scrollTop = box.scrollHeight;
}

function say(text) { $('message').textContent = text; }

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
    graphics(on) { if (!on) blank(); },   // text mode leaves no picture
    cursor(visible) { canvas.style.cursor = visible ? 'default' : 'none'; },
    draw(rgba, refresh, changed) {
      if (this.abandoned) return;
      if (changed) {
        image.data.set(rgba);
        pictureContext.putImageData(image, 0, 0);
        paint();
      }
      $('loading').hidden = true;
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

// The show's code for a key, or -1 for keys the browser keeps: anything with
// Ctrl, Alt or Meta, F-keys, Tab, Escape, a modifier alone.
function keyCode(e) {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return -1;
  if (e.key in NAMED_CHARACTERS) return NAMED_CHARACTERS[e.key];
  const nav = NAV_KEYS.indexOf(e.key);
  if (nav >= 0) return NAV_BASE + 4 * nav + (e.shiftKey ? 1 : 0);
  return [...e.key].length === 1 ? e.key.codePointAt(0) : -1;
}

function pressKey(code) {
  if (show.keys.length < 64) show.keys.push(code);
}

function ended(page, status) {
  if (page.state === 'over' || page.abandoned) return;
  page.state = 'over';
  page.status = status;
  $('loading').hidden = true;
  $('end-text').textContent = status === 0 ? 'The show is over.' : `The show is over (exit status ${status}).`;
  $('end').hidden = false;
  $('again').focus();
}

// A chosen file: { name, bytes } when it is an SCR picture as the show reads
// it, else { name, problem }.
async function readPicture(file) {
  const name = file.name;
  try {
    const bytes = file.size === SCR_BYTES ? new Uint8Array(await file.arrayBuffer()) : null;
    let high = 0;
    for (let i = PALETTE_AT; bytes && i < PIXELS_AT; i += 3)
      if (bytes[i] > 63 || bytes[i + 1] > 63 || bytes[i + 2] > 63) ++high;
    if (bytes && !high) return { name, bytes };
    const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
    const sign = String.fromCharCode(...head);
    const kind = /^\x89PNG/.test(sign) ? 'PNG' : /^\xff\xd8\xff/.test(sign) ? 'JPEG' : /^GIF8/.test(sign) ? 'GIF' : '';
    const what = kind ? `is a ${kind} image, not an SCR picture` : 'is not an SCR picture';
    if (file.size === 0) return { name, problem: `${name} is empty.` };
    if (!bytes) {
      return { name, problem: `${name} ${what}: it has ${file.size.toLocaleString('en')} bytes, an SCR picture ` +
                              `${SCR_BYTES.toLocaleString('en')}.` };
    }
    return { name, problem: `${name} ${what}: its palette has values above 63 in ${high} of its 256 colours, ` +
                            'where an SCR palette holds 0 … 63.' };
  } catch (e) {
    return { name, problem: `${name} could not be read (${e.message}).` };
  }
}

// The user's files checked, then played under the show's names: by name when
// they carry them, else in name order.
async function choose(list) {
  if (!list.length) return;
  const files = [...list].sort((a, b) => a.name.localeCompare(b.name, 'en', { numeric: true }));
  const read = await Promise.all(files.map(readPicture));
  const problems = read.filter(r => r.problem).map(r => r.problem);
  if (files.length !== 5) {
    problems.unshift(`You chose ${files.length} file${files.length > 1 ? 's' : ''}; the show takes five: three ` +
                     'pictures, the title card and a fourth picture. Choose or drop all five together.');
  }
  if (problems.length) {
    if (read.some(r => r.problem))
      problems.push('Make SCR pictures with scrtool: "scrtool set" makes all five from your own images.');
    say(`${problems.join('\n')}\nNothing new plays.`);
    return;
  }
  const byName = SHOW_NAMES.every(n => read.some(r => r.name.toLowerCase() === n));
  const order = byName ? SHOW_NAMES.map(n => read.find(r => r.name.toLowerCase() === n)) : read;
  const roles = order.map((r, i) => `${r.name} ${ROLES[i]}`).join(', ');
  say(byName ? `Playing your pictures by their names: ${roles}.`
             : `Playing your pictures in name order: ${roles}. (Named ${SHOW_NAMES.join(', ')} they play by name.)`);
  play(new Map(order.map((r, i) => [SHOW_NAMES[i], r.bytes])));
}

async function play(files) {
  if (show && show.state === 'running') show.abandoned = true;   // one show at a time
  pictures = files;
  $('console').textContent = '';
  $('end').hidden = true;
  blank();
  show = makePage();
  const page = show;
  window.vgaShow = page;
  const print = text => { if (!page.abandoned) appendConsole(text); };
  // A ring only when the show was started from the keyboard.
  canvas.focus({ focusVisible: !!document.activeElement && document.activeElement.matches(':focus-visible') });
  try {
    const module = await createSlideShow({
      canvas,
      vgaPage: page,
      print,
      printErr: print,
      stdin: () => null,   // the keyboard is the page's
      instantiateWasm(imports, receive) {   // compiled once, instantiated for every show
        program.then(m => WebAssembly.instantiate(m, imports).then(i => receive(i, m))).catch(e => {
          say(`The program could not be loaded: ${e.message}`);
          ended(page, -1);
        });
        return {};
      },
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
    const exited = e && e.name === 'ExitStatus';
    if (!exited) appendConsole(String(e));
    ended(page, exited ? e.status : -1);
  }
}

function vgaStart() {
  layout();
  window.addEventListener('resize', layout);
  new ResizeObserver(fitCanvas).observe(canvas);
  $('fullscreen').hidden = !document.fullscreenEnabled;
  $('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen();
  });
  $('console-toggle').addEventListener('click', e => {
    $('console').hidden = !$('console').hidden;
    e.currentTarget.setAttribute('aria-expanded', String(!$('console').hidden));
  });
  // The show's keys only while the picture has focus and the show runs.
  canvas.addEventListener('keydown', e => {
    const code = show && show.state === 'running' ? keyCode(e) : -1;
    if (code < 0) return;
    e.preventDefault();
    pressKey(code);
  });
  // A click or tap anywhere on the stage is Enter.
  $('stage').addEventListener('pointerdown', e => {
    if (!show || show.state !== 'running' || e.button !== 0) return;
    e.preventDefault();
    canvas.focus();
    pressKey(13);
  });
  $('again').addEventListener('click', () => play(pictures));
  $('demo').addEventListener('click', () => { say(''); demo.then(play); });
  $('choose').addEventListener('click', () => $('files').click());
  $('files').addEventListener('change', e => choose(e.target.files).finally(() => { e.target.value = ''; }));
  window.addEventListener('dragover', e => e.preventDefault());
  window.addEventListener('drop', e => {
    e.preventDefault();
    choose(e.dataTransfer.files);
  });
  demo.then(play);
}

document.addEventListener('DOMContentLoaded', vgaStart);
