// <flic-player src="movie.flc">: plays FLIC animations (FLI and FLC). The
// decoder is libflic in WebAssembly (wasm.js); this element draws its frames
// on a canvas, keeps the time from the file's exact frame times, fits the
// picture to the space by whole steps, and offers the controls over the
// picture (they fade while it plays), keys, touch, and "Save as" GIF,
// animated PNG or WebM, converted on this machine (convert.js).
import { urls } from './base.js';
import { FLIC_OK, FLIC_TYPE_FLI, loadDecoder } from './wasm.js';
import { formatTime } from './time.js';
import { STYLE, TEMPLATE } from './controls.js';
import { toGif, toApng, toWebm, webmSupport } from './convert.js';
import { playerKey } from './keys.js';

const FLIC_ERR_NOT_FLIC = -3;
const MIN_SPEED = 1 / 16;
const MAX_SPEED = 16;
const IDLE_MS = 2500; // the controls fade after this long without the pointer
const SETTINGS_KEY = 'flic-player.convert';

function formatSpeed(s) {
  return s >= 1 ? String(s) : `1/${Math.round(1 / s)}`;
}

function loadSettings() {
  try {
    return JSON.parse(localStorage.getItem(SETTINGS_KEY)) || {};
  } catch {
    return {}; // no storage (a sandboxed frame), or something else in it
  }
}

function saveSettings(s) {
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(s));
  } catch {
    // not kept: the choice still holds for this page
  }
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

export class FlicPlayer extends HTMLElement {
  static get observedAttributes() {
    return ['src'];
  }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = `<style>${STYLE}</style>${TEMPLATE}`;
    const $ = (s) => root.querySelector(s);
    this.canvas = $('canvas');
    this.ctx = this.canvas.getContext('2d');
    this._stage = $('.stage');
    this._bar = $('.bar');
    this._msg = $('.message');
    this._status = $('.status');
    this._notesList = $('.notes');
    this._slider = $('input[type=range]');
    this._tip = $('.tip');
    this._time = $('.time');
    this._loopBox = $('input[data-do=loop]');
    this._playButton = $('button[data-do=play]');
    this._speedText = $('.speed');
    this._format = $('select[data-do=format]');
    this._progress = $('progress');

    this.api = null;
    this.handle = 0;
    this.info = null;
    this.bytes = null; // the file, kept for the converters
    this.name = '';
    this.frame = -1; // index of the frame on the canvas (the ring frame counts as 0)
    this.isRing = false;
    this.paused = true;
    this.loop = true;
    this.speed = 1;
    this.scale = 1;
    this.shown = 0; // frames put on the canvas since the file was opened
    this.error = '';
    this.converting = null; // the running conversion: { format, promise }
    this._frameDelay = 0; // delay of the frame on the canvas, as the file says (ms)
    this._shownAt = 0; // the deadline at which that frame went up
    this._timer = 0;
    this._idleTimer = 0;
    this._noteCount = -1;
    this._image = null;
    this._loadSeq = 0;
    this.settings = loadSettings();
    if (this.settings.format) this._format.value = this.settings.format;
    if (!this._format.value) this._format.value = 'gif';

    root.addEventListener('click', (e) => this._onClick(e));
    this._slider.addEventListener('input', () => this.seek(+this._slider.value));
    this._slider.addEventListener('pointermove', (e) => this._showTip(e));
    this._slider.addEventListener('pointerleave', () => {
      this._tip.hidden = true;
    });
    this._loopBox.addEventListener('change', () => this.setLoop(this._loopBox.checked));
    this._format.addEventListener('change', () => {
      this.settings.format = this._format.value;
      saveSettings(this.settings);
    });
    // Buttons keep the focus on the player, so its keys keep working.
    root.addEventListener('mousedown', (e) => {
      if (e.target.closest && e.target.closest('button')) e.preventDefault();
    });
    this.addEventListener('keydown', (e) => this.handleKey(e));
    this._stage.addEventListener('pointermove', () => this._wake());
    this._stage.addEventListener('focusin', () => this._wake());
    this._onPointer();
    this._onResize = () => this._fit();
    this.addEventListener('fullscreenchange', this._onResize);
    this._enable(false);
    this._checkWebm();
  }

  connectedCallback() {
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    window.addEventListener('resize', this._onResize);
    this._fit();
  }

  disconnectedCallback() {
    window.removeEventListener('resize', this._onResize);
    this.pause();
  }

  attributeChangedCallback(name, old, value) {
    if (name === 'src' && value && value !== old) this.loadUrl(value);
  }

  get src() {
    return this.getAttribute('src') || '';
  }
  set src(v) {
    this.setAttribute('src', v);
  }
  get frames() {
    return this.info ? this.info.framesFound : 0;
  }

  // The start of frame `index` and the whole length, as num / den seconds.
  timeOf(index) {
    const i = this.info;
    return i ? [Math.max(0, index) * i.delayNum, i.delayDen] : [0, 1];
  }

  get currentTime() {
    const [n, d] = this.timeOf(this.frame);
    return n / d;
  }
  get duration() {
    const [n, d] = this.timeOf(this.frames);
    return n / d;
  }

  // ---- loading ----

  async loadUrl(url) {
    const seq = ++this._loadSeq;
    const name = decodeURIComponent(new URL(url, location.href).pathname.split('/').pop() || url);
    this._showMessage(`loading ${name}…`);
    let bytes;
    try {
      const resp = await fetch(url);
      if (!resp.ok) throw new Error(`${resp.status} ${resp.statusText}`);
      bytes = new Uint8Array(await resp.arrayBuffer());
    } catch (err) {
      if (seq === this._loadSeq) this.showError(`${name}: could not be fetched (${err.message})`);
      return false;
    }
    if (seq !== this._loadSeq) return false;
    return this.load(bytes, name);
  }

  async loadFile(file) {
    const seq = ++this._loadSeq;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (err) {
      if (seq === this._loadSeq) this.showError(`${file.name}: could not be read (${err.message})`);
      return false;
    }
    if (seq !== this._loadSeq) return false;
    return this.load(bytes, file.name);
  }

  // Opens the bytes of a FLIC file and starts playing it. Resolves to true,
  // or false with the reason in this.error and on the screen.
  async load(bytes, name) {
    const seq = ++this._loadSeq;
    let api;
    try {
      api = await loadDecoder(this.getAttribute('wasm') || urls.wasm);
    } catch (err) {
      this.showError(err.message);
      return false;
    }
    if (seq !== this._loadSeq) return false;
    this._close();
    this.api = api;
    this.name = name || 'animation';
    const [h, result] = api.open(bytes);
    if (!h) {
      const why = result === FLIC_ERR_NOT_FLIC ? 'this is not a FLIC animation (FLI or FLC)' : api.resultString(result);
      this.showError(`${this.name}: ${why}`);
      return false;
    }
    this.handle = h;
    this.bytes = bytes;
    this.info = api.info(h);
    this.error = '';
    this.shown = 0;
    this.speed = 1;
    api.x.fw_set_loop(h, this.loop ? 1 : 0);
    const { width, height } = this.info;
    this.canvas.width = width;
    this.canvas.height = height;
    this._image = null;
    this._slider.max = String(Math.max(0, this.frames - 1));
    this._enable(this.frames > 0);
    this._checkWebm();
    this._showMessage('');
    if (this.frames > 0 && this._decodeNext()) {
      this.play();
    } else {
      this.ctx.clearRect(0, 0, width, height);
      this.frame = -1;
      this._showMessage(`${this.name}: no frame can be read`);
    }
    this._update();
    this._fit(); // after the details below are filled in: their height counts
    this.dispatchEvent(new CustomEvent('flic-load', { detail: { name: this.name, info: this.info } }));
    return true;
  }

  _close() {
    this.pause();
    if (this.handle) this.api.x.fw_close(this.handle);
    this.handle = 0;
    this.info = null;
    this.bytes = null;
    this.frame = -1;
    this._noteCount = -1;
    this._notesList.textContent = '';
  }

  showError(text) {
    this._close();
    this.error = text;
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this._enable(false);
    this._showMessage(text);
    this._update();
    this.dispatchEvent(new CustomEvent('flic-error', { detail: { message: text } }));
  }

  _showMessage(text) {
    this._msg.textContent = text;
  }

  _enable(on) {
    for (const el of this.shadowRoot.querySelectorAll('button, input, select')) el.disabled = !on;
    if (on && this.converting) this.shadowRoot.querySelector('[data-do=convert]').disabled = true;
  }

  // ---- frames ----

  // Decodes the next frame and puts it on the canvas.
  _decodeNext() {
    const r = this.api.x.fw_next(this.handle);
    if (r !== FLIC_OK) {
      if (r < 0) this._showMessage(`${this.name}: ${this.api.resultString(r)}`);
      return false;
    }
    const f = this.api.frame(this.handle);
    this.isRing = f.isRing;
    this.frame = f.isRing ? 0 : f.index;
    this._frameDelay = (f.delayNum * 1000) / f.delayDen;
    this._draw();
    return true;
  }

  _draw() {
    const { width, height } = this.info;
    const buf = this.api.memory.buffer;
    // The image looks straight at the decoder's RGBA picture; it is made
    // again only when the module's memory has grown (a new buffer).
    if (!this._image || this._imageBuffer !== buf) {
      this._image = new ImageData(this.api.rgba(this.handle, width, height), width, height);
      this._imageBuffer = buf;
    }
    this.ctx.putImageData(this._image, 0, 0);
    this.shown++;
  }

  // Frame `index` on the canvas, reached through the decoder's seek.
  _show(index) {
    if (!this.handle || this.frames === 0) return;
    index = Math.max(0, Math.min(this.frames - 1, index | 0));
    if (this.api.x.fw_seek(this.handle, index) !== FLIC_OK) return;
    this._decodeNext();
    this._shownAt = performance.now();
    this._update();
    this._schedule();
  }

  // One frame on, as playback goes: after the last frame comes the ring
  // frame (or frame 1) when looping, else the end. Returns false at the end.
  _advance() {
    if (!this.handle) return false;
    const last = this.frames - 1;
    if (!this.loop) {
      if (!this.isRing && this.frame >= last) return false;
      // The ring frame shows frame 1's picture: go on from there.
      if (this.isRing && this.api.x.fw_seek(this.handle, Math.min(1, last)) !== FLIC_OK) return false;
    }
    return this._decodeNext();
  }

  // ---- time ----

  _delay() {
    return this._frameDelay / this.speed;
  }

  // Each frame's deadline is the previous one's plus its delay, so the pace
  // does not drift with the time decoding and drawing take.
  _schedule() {
    clearTimeout(this._timer);
    this._timer = 0;
    if (this.paused || !this.handle) return;
    const wait = Math.max(0, this._shownAt + this._delay() - performance.now());
    this._timer = setTimeout(() => this._tick(), wait);
  }

  _tick() {
    this._timer = 0;
    if (this.paused) return;
    const deadline = this._shownAt + this._delay();
    if (!this._advance()) {
      this.pause();
      this.dispatchEvent(new CustomEvent('flic-end', { detail: { name: this.name } }));
      return;
    }
    const now = performance.now();
    // A late frame is shown late, not skipped; after a long stall (a hidden
    // tab) time counts again from now rather than racing to catch up.
    this._shownAt = now - deadline > 1000 ? now : deadline;
    this._update();
    this._schedule();
  }

  // ---- controls ----

  play() {
    if (!this.handle || this.frames === 0) return;
    if (!this.loop && !this.isRing && this.frame >= this.frames - 1) this._show(0);
    this.paused = false;
    this._shownAt = performance.now();
    this._update();
    this._schedule();
    this._wake();
  }

  pause() {
    this.paused = true;
    clearTimeout(this._timer);
    this._timer = 0;
    if (this.info) this._update();
    this._wake();
  }

  toggle() {
    if (this.paused) this.play();
    else this.pause();
  }

  step(n) {
    if (!this.handle) return;
    if (!this.paused) this.pause();
    if (n > 0) {
      if (this._advance()) this._update();
    } else {
      let target = this.frame - 1;
      if (target < 0) target = this.loop ? this.frames - 1 : 0;
      this._show(target);
    }
  }

  seek(index) {
    this._show(index);
  }

  // On or back by about `s` seconds, in whole frames of the file's exact time.
  seekSeconds(s) {
    if (!this.info) return;
    const { delayNum, delayDen } = this.info;
    const n = delayNum ? Math.max(1, Math.round((Math.abs(s) * delayDen) / delayNum)) : 1;
    this._show(this.frame + (s < 0 ? -n : n));
  }

  setSpeed(v) {
    this.speed = Math.max(MIN_SPEED, Math.min(MAX_SPEED, v));
    this._update();
    this._schedule();
  }

  setLoop(on) {
    this.loop = !!on;
    this._loopBox.checked = this.loop;
    if (this.handle) this.api.x.fw_set_loop(this.handle, this.loop ? 1 : 0);
    this._update();
  }

  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (this.requestFullscreen) this.requestFullscreen().catch(() => {});
  }

  _baseName() {
    return this.name.replace(/\.[^.]*$/, '') || 'animation';
  }

  // The current frame as a PNG download.
  saveFrame() {
    if (!this.info || this.frame < 0) return;
    const name = `${this._baseName()}-${String(this.frame + 1).padStart(5, '0')}.png`;
    this.canvas.toBlob((blob) => {
      if (blob) download(blob, name);
    }, 'image/png');
  }

  // The whole animation converted on this machine and downloaded: format
  // "gif", "apng", "webm-vp9" or "webm-av1" (default: the one chosen last).
  // Resolves to the Blob.
  async saveAs(format = this._format.value) {
    if (!this.bytes || this.converting) return null;
    const [kind, codec] = format.split('-');
    const run = { gif: toGif, apng: toApng, webm: toWebm }[kind];
    if (!run) throw new Error(`no format "${format}"`);
    this.settings.format = format;
    saveSettings(this.settings);
    const ext = { gif: 'gif', apng: 'png', webm: 'webm' }[kind];
    const name = `${this._baseName()}.${ext}`;
    const button = this.shadowRoot.querySelector('[data-do=convert]');
    button.disabled = true;
    this._progress.hidden = false;
    this._progress.value = 0;
    const options = {
      onProgress: (p) => {
        this._progress.value = p;
      },
      loop: this.loop,
    };
    if (codec) options.codec = codec;
    const promise = run(this.bytes, options);
    this.converting = { format, promise };
    try {
      const blob = await promise;
      download(blob, name);
      this.dispatchEvent(new CustomEvent('flic-saved', { detail: { name, format, blob } }));
      return blob;
    } catch (err) {
      this._showMessage(`${name}: ${err.message}`);
      this.dispatchEvent(new CustomEvent('flic-error', { detail: { message: err.message } }));
      return null;
    } finally {
      this.converting = null;
      this._progress.hidden = true;
      button.disabled = !this.handle;
    }
  }

  // Where the browser cannot make WebM video, the options say why.
  async _checkWebm() {
    const w = this.info ? this.info.width : 320;
    const h = this.info ? this.info.height : 200;
    for (const codec of ['vp9', 'av1']) {
      const opt = this._format.querySelector(`option[value=webm-${codec}]`);
      const s = await webmSupport(codec, w * 2, h * 2);
      opt.disabled = !s.supported;
      opt.textContent = `WebM (${codec.toUpperCase()})${s.supported ? '' : ` — ${s.reason}`}`;
      if (!s.supported && this._format.value === opt.value) this._format.value = 'gif';
    }
  }

  // Keys as the desktop viewer has them (keys.js). Returns true when the key
  // was one.
  handleKey(e) {
    return playerKey(this, e);
  }

  _onClick(e) {
    const el = e.target.closest && e.target.closest('[data-do]');
    if (!el || el.disabled) return;
    switch (el.dataset.do) {
      case 'play':
        this.toggle();
        break;
      case 'back':
        this.step(-1);
        break;
      case 'step':
        this.step(1);
        break;
      case 'slower':
        this.setSpeed(this.speed / 2);
        break;
      case 'faster':
        this.setSpeed(this.speed * 2);
        break;
      case 'save':
        this.saveFrame();
        break;
      case 'convert':
        this.saveAs();
        break;
      case 'full':
        this.toggleFullscreen();
        break;
    }
  }

  // On the picture: a click or tap pauses and plays; a sideways swipe steps
  // a frame on (to the left) or back (to the right).
  _onPointer() {
    let down = null;
    this.canvas.addEventListener('pointerdown', (e) => {
      if (e.button === 0) down = { x: e.clientX, y: e.clientY };
    });
    this.canvas.addEventListener('pointerup', (e) => {
      if (!down || !this.handle) return;
      const dx = e.clientX - down.x;
      const dy = e.clientY - down.y;
      down = null;
      if (Math.abs(dx) > 40 && Math.abs(dx) > 2 * Math.abs(dy)) this.step(dx < 0 ? 1 : -1);
      else if (Math.abs(dx) < 10 && Math.abs(dy) < 10) {
        // A tap on a faded picture first brings the controls back.
        if (e.pointerType === 'touch' && this._stage.classList.contains('idle')) this._wake();
        else this.toggle();
      }
    });
    this.canvas.addEventListener('pointercancel', () => {
      down = null;
    });
  }

  // Controls visible now; faded again after a while if it is playing.
  _wake() {
    this._stage.classList.remove('idle');
    clearTimeout(this._idleTimer);
    if (!this.paused) {
      this._idleTimer = setTimeout(() => {
        if (!this.paused && !this._bar.matches(':hover')) this._stage.classList.add('idle');
      }, IDLE_MS);
    }
  }

  _showTip(e) {
    if (!this.info) return;
    const r = this._slider.getBoundingClientRect();
    const f = Math.max(0, Math.min(1, (e.clientX - r.left) / (r.width || 1)));
    const k = Math.round(f * (this.frames - 1));
    const [n, d] = this.timeOf(k);
    this._tip.textContent = `frame ${k + 1} · ${formatTime(n, d)}`;
    this._tip.style.left = `${e.clientX - r.left}px`;
    this._tip.hidden = false;
  }

  // ---- showing ----

  // The largest whole scale that fits the space, or a smaller one only when
  // even 1 does not fit; 320 x 200 at the 4:3 shape of the monitors it was
  // made for. Pixels stay crisp either way (no smoothing).
  fit() {
    this._fit();
  }

  _fit() {
    const w = this.canvas.width;
    const h = this.canvas.height;
    const shape = w === 320 && h === 200 ? 1.2 : 1;
    const full = document.fullscreenElement === this;
    const availW = full ? window.innerWidth : this.clientWidth || window.innerWidth;
    // Off fullscreen: the height of the window below the player's top, less
    // what sits below the picture (and at most the window, however far down
    // the player is).
    const top = Math.max(0, Math.min(this.getBoundingClientRect().top, window.innerHeight / 2));
    const below = this.shadowRoot.querySelector('.below').offsetHeight || 30;
    const availH = full ? window.innerHeight : Math.max(120, window.innerHeight - top - below - 8);
    let scale = Math.floor(Math.min(availW / w, availH / (h * shape)));
    if (scale < 1) scale = Math.min(availW / w, availH / (h * shape));
    this.scale = scale;
    this.canvas.style.width = `${w * scale}px`;
    this.canvas.style.height = `${h * shape * scale}px`;
  }

  _update() {
    const info = this.info;
    this._playButton.innerHTML = this.paused ? '&#9654;' : '&#10074;&#10074;';
    this._playButton.title = this.paused ? 'Play (space)' : 'Pause (space)';
    this._speedText.textContent = `${formatSpeed(this.speed)}×`;
    if (!info) {
      this._time.textContent = '--:--.-- / --:--.--';
      this._status.textContent = this.error ? 'no animation' : this._status.textContent;
      return;
    }
    this._slider.value = String(Math.max(0, this.frame));
    const [n, d] = this.timeOf(this.frame);
    const [tn, td] = this.timeOf(this.frames);
    const pos = this.frame < 0 ? '–' : this.frame + 1;
    this._time.textContent = `${formatTime(n, d)} / ${formatTime(tn, td)} · frame ${pos} / ${this.frames}`;
    const kind = info.type === FLIC_TYPE_FLI ? 'FLI' : 'FLC';
    const fps = info.delayNum ? ` (${(info.delayDen / info.delayNum).toFixed(2)} frames/s)` : '';
    const ms = info.delayNum ? +((info.delayNum * 1000) / info.delayDen).toFixed(2) : 0;
    const parts = [
      `${info.width} × ${info.height} ${kind}`,
      `${ms} ms a frame${fps}`,
      `speed ${formatSpeed(this.speed)}×`,
    ];
    if (!this.loop) parts.push('once');
    if (this.paused) parts.push('paused');
    this._status.textContent = `${this.name}: ${parts.join(' · ')}`;
    this._updateNotes();
  }

  _updateNotes() {
    const count = this.api.x.fw_note_count(this.handle);
    if (count === this._noteCount) return;
    this._noteCount = count;
    const notes = this.api.notes(this.handle);
    this.notes = notes;
    this._notesList.textContent = '';
    for (const n of notes) {
      const li = document.createElement('li');
      li.textContent = n.text;
      if (n.damage) li.className = 'damage';
      this._notesList.appendChild(li);
    }
    const damaged = this.api.x.fw_damaged(this.handle) !== 0;
    this.damaged = damaged;
    if (damaged) {
      const first = notes.find((n) => n.damage);
      const readable =
        this.frames === this.info.frames ? '' : ` ${this.frames} of ${this.info.frames} frames can be read.`;
      this._showMessage(`${this.name} is damaged: ${first ? first.text : 'see the notes'}.${readable}`);
    }
  }

  // Decodes frames for about `ms` milliseconds in the module, each turned
  // into RGBA as playback does; resolves to frames per second.
  async bench(ms = 2000) {
    if (!this.handle || this.frames === 0) return { frames: 0, ms: 0, fps: 0 };
    let frames = 0;
    const start = performance.now();
    let now = start;
    while (now - start < ms) {
      const got = this.api.x.fw_bench(this.handle, 20);
      if (!got) break;
      frames += got;
      now = performance.now();
      if (frames % 400 < 20) await new Promise((r) => setTimeout(r, 0));
    }
    const elapsed = performance.now() - start;
    return { frames, ms: elapsed, fps: elapsed > 0 ? (frames * 1000) / elapsed : 0 };
  }
}

export function defineFlicPlayer(name = 'flic-player') {
  if (!customElements.get(name)) customElements.define(name, FlicPlayer);
}
