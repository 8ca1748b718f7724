// <flic-player src="movie.flc">: plays FLIC animations (FLI and FLC) in a
// page. The decoder is libflic compiled to WebAssembly (flic-player.wasm,
// found beside this script); this script draws its frames on a canvas, keeps
// the time and offers the controls. On the player's own page (index.html)
// it also wires up the file picker, dropping files, ?src=URL and ?bench.
(function () {
  'use strict';

  const FLIC_OK = 0;
  const FLIC_ERR_NOT_FLIC = -3;
  const FLIC_TYPE_FLI = 0xaf11;
  const MIN_SPEED = 1 / 16;
  const MAX_SPEED = 16;

  // The .wasm lies beside this script (found by name when it was loaded as
  // a module, which has no currentScript).
  const script = document.currentScript || document.querySelector('script[src*="flic-player.js"]');
  const scriptUrl = script ? script.src : location.href;
  const wasmUrl = new URL('flic-player.wasm', scriptUrl).href;

  // ---- the module ---------------------------------------------------------

  let modulePromise = null;

  // One instance serves every player on the page; each player is a handle.
  function loadModule() {
    if (!modulePromise) {
      modulePromise = (async () => {
        let module;
        try {
          const resp = await fetch(wasmUrl);
          if (!resp.ok) throw new Error(`${resp.status} ${resp.statusText}`);
          module = await WebAssembly.compile(await resp.arrayBuffer());
        } catch (err) {
          modulePromise = null; // the next file tries again
          throw new Error(`the decoder ${wasmUrl} did not load (${err.message})`);
        }
        const imports = {};
        // The library asks the system for nothing it needs here (it reads
        // from memory); whatever else it imports answers "not supported".
        for (const imp of WebAssembly.Module.imports(module)) {
          if (imp.kind !== 'function') continue;
          const ns = (imports[imp.module] = imports[imp.module] || {});
          if (imp.name === 'emscripten_notify_memory_growth') ns[imp.name] = () => {};
          else if (imp.name === 'proc_exit') ns[imp.name] = (code) => { throw new Error(`decoder exited (${code})`); };
          else ns[imp.name] = imp.module === 'env' ? () => -52 : () => 52;
        }
        const instance = await WebAssembly.instantiate(module, imports);
        const x = instance.exports;
        if (x._initialize) x._initialize();
        return makeApi(x);
      })();
    }
    return modulePromise;
  }

  function makeApi(x) {
    const u8 = () => new Uint8Array(x.memory.buffer);
    const u32 = (ptr, n) => new Uint32Array(x.memory.buffer, ptr, n);
    const text = (ptr) => {
      const m = u8();
      let end = ptr;
      while (m[end]) end++;
      return new TextDecoder().decode(m.subarray(ptr, end));
    };
    return {
      x,
      memory: x.memory,
      // Returns [handle, 0] or [0, the result code].
      open(bytes) {
        const ptr = x.malloc(bytes.length || 1);
        if (!ptr) return [0, -2];
        u8().set(bytes, ptr);
        const h = x.fw_open(ptr, bytes.length);
        return h ? [h, 0] : [0, x.fw_last_error()];
      },
      info(h) {
        const a = u32(x.fw_info(h), 11);
        return {
          type: a[0], width: a[1], height: a[2], delayMs: a[3], frames: a[4],
          framesFound: a[5], hasRing: !!a[6], speed: a[7], depth: a[8],
        };
      },
      frame(h) {
        const a = u32(x.fw_frame(h), 4);
        return { index: a[0], isRing: !!a[1], delayMs: a[2] };
      },
      notes(h) {
        return text(x.fw_notes(h)).split('\n').filter((l) => l).map((l) => ({
          damage: l[0] === '!', text: l.slice(1),
        }));
      },
      resultString: (r) => text(x.fw_result_string(r)),
    };
  }

  // ---- the element --------------------------------------------------------

  const STYLE = `
    :host { display: block; font: 14px/1.4 system-ui, sans-serif; color: #ddd; outline: none; }
    :host(:focus-visible) .screen { box-shadow: 0 0 0 2px #58a; }
    .screen { display: flex; justify-content: center; align-items: center;
              background: #000; min-height: 120px; }
    :host(:fullscreen) { background: #000; }
    :host(:fullscreen) .screen { height: 100vh; }
    :host(:fullscreen) .panel, :host(:fullscreen) .message { display: none; }
    canvas { display: block; image-rendering: pixelated; image-rendering: crisp-edges; }
    .message { padding: 4px 8px; background: #332; color: #fc6; white-space: pre-wrap; }
    .message:empty { display: none; }
    .panel { background: #222; padding: 6px 8px; }
    .controls { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; }
    button { font: inherit; background: #444; color: #eee; border: 1px solid #666;
             border-radius: 3px; padding: 2px 8px; min-width: 2.2em; cursor: pointer; }
    button:disabled, input:disabled { opacity: .4; cursor: default; }
    input[type=range] { flex: 1; min-width: 120px; }
    .status { margin-top: 4px; font-variant-numeric: tabular-nums; color: #aaa; }
    .notes { margin: 4px 0 0; padding: 0; list-style: none; max-height: 8em; overflow: auto; }
    .notes:empty { display: none; }
    .notes li { color: #999; }
    .notes li.damage { color: #f96; }
  `;

  class FlicPlayer extends HTMLElement {
    static get observedAttributes() { return ['src']; }

    constructor() {
      super();
      const root = this.attachShadow({ mode: 'open' });
      root.innerHTML = `<style>${STYLE}</style>
        <div class="screen"><canvas part="canvas" width="320" height="200"></canvas></div>
        <div class="message" part="message" role="status"></div>
        <div class="panel" part="panel">
          <div class="controls">
            <button data-do="play" title="Play or pause (space)">&#9654;</button>
            <button data-do="back" title="One frame back (,)">&#9664;|</button>
            <button data-do="step" title="One frame on (.)">|&#9654;</button>
            <input type="range" min="0" max="0" value="0" title="Seek (Left, Right, Home)" aria-label="frame">
            <button data-do="slower" title="Half the speed (-)">&minus;</button>
            <span class="speed">1&times;</span>
            <button data-do="faster" title="Double the speed (+)">+</button>
            <label title="Loop (l)"><input type="checkbox" data-do="loop" checked> loop</label>
            <button data-do="save" title="Download this frame as PNG">Save frame</button>
            <button data-do="full" title="Fullscreen (f)">Fullscreen</button>
          </div>
          <div class="status" part="status">no animation</div>
          <ul class="notes" part="notes"></ul>
        </div>`;
      this.canvas = root.querySelector('canvas');
      this.ctx = this.canvas.getContext('2d');
      this._msg = root.querySelector('.message');
      this._status = root.querySelector('.status');
      this._notesList = root.querySelector('.notes');
      this._slider = root.querySelector('input[type=range]');
      this._loopBox = root.querySelector('input[data-do=loop]');
      this._playButton = root.querySelector('button[data-do=play]');
      this._speedText = root.querySelector('.speed');

      this.api = null;
      this.handle = 0;
      this.info = null;
      this.name = '';
      this.frame = -1;       // index of the frame on the canvas (the ring frame counts as 0)
      this.isRing = false;
      this.paused = true;
      this.loop = true;
      this.speed = 1;
      this.shown = 0;        // frames put on the canvas since the file was opened
      this.error = '';
      this._frameDelay = 0;  // delay of the frame on the canvas, as the file says
      this._shownAt = 0;     // the deadline at which that frame went up
      this._timer = 0;
      this._noteCount = -1;
      this._image = null;
      this._loadSeq = 0;

      root.addEventListener('click', (e) => this._onClick(e));
      this._slider.addEventListener('input', () => this.seek(+this._slider.value));
      this._loopBox.addEventListener('change', () => this.setLoop(this._loopBox.checked));
      // Buttons keep the focus on the player, so its keys keep working.
      root.addEventListener('mousedown', (e) => {
        if (e.target.closest && e.target.closest('button')) e.preventDefault();
      });
      this.addEventListener('keydown', (e) => this.handleKey(e));
      this._onResize = () => this._fit();
      this.addEventListener('fullscreenchange', this._onResize);
      this._enable(false);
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

    get src() { return this.getAttribute('src') || ''; }
    set src(v) { this.setAttribute('src', v); }
    get frames() { return this.info ? this.info.framesFound : 0; }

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

    // Opens the bytes of a FLIC file and starts playing it. Resolves to
    // true, or false with the reason in this.error and on the screen.
    async load(bytes, name) {
      const seq = ++this._loadSeq;
      let api;
      try {
        api = await loadModule();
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
        this.showError(`${this.name}: ${result === FLIC_ERR_NOT_FLIC
          ? 'this is not a FLIC animation (FLI or FLC)' : api.resultString(result)}`);
        return false;
      }
      this.handle = h;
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
      this._fit();
      this._showMessage('');
      if (this.frames > 0 && this._decodeNext()) {
        this.play();
      } else {
        this.ctx.clearRect(0, 0, width, height);
        this.frame = -1;
        this._showMessage(`${this.name}: no frame can be read`);
      }
      this._update();
      this.dispatchEvent(new CustomEvent('flic-load', { detail: { name: this.name, info: this.info } }));
      return true;
    }

    _close() {
      this.pause();
      if (this.handle) this.api.x.fw_close(this.handle);
      this.handle = 0;
      this.info = null;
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

    _showMessage(text) { this._msg.textContent = text; }

    _enable(on) {
      for (const el of this.shadowRoot.querySelectorAll('button, input')) el.disabled = !on;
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
      this._frameDelay = f.delayMs;
      this._draw();
      return true;
    }

    _draw() {
      const { width, height } = this.info;
      const buf = this.api.memory.buffer;
      // The image looks straight at the decoder's RGBA picture; it is made
      // again only when the module's memory has grown (a new buffer).
      if (!this._image || this._imageBuffer !== buf) {
        const rgba = this.api.x.fw_rgba(this.handle);
        this._image = new ImageData(new Uint8ClampedArray(buf, rgba, width * height * 4), width, height);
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

    // Each frame's deadline is the previous one's plus its delay, so the
    // pace does not drift with the time decoding and drawing take.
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
      // A late frame is shown late, not skipped; after a long stall (a
      // hidden tab) time counts again from now rather than racing to catch up.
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
    }

    pause() {
      this.paused = true;
      clearTimeout(this._timer);
      this._timer = 0;
      if (this.info) this._update();
    }

    toggle() { if (this.paused) this.play(); else this.pause(); }

    step(n) {
      if (!this.handle || !this.paused) return;
      if (n > 0) {
        if (this._advance()) this._update();
      } else {
        let target = this.frame - 1;
        if (target < 0) target = this.loop ? this.frames - 1 : 0;
        this._show(target);
      }
    }

    seek(index) { this._show(index); }

    seekSeconds(s) {
      if (!this.info) return;
      const perFrame = this.info.delayMs || this._frameDelay || 1;
      const n = Math.max(1, Math.round((Math.abs(s) * 1000) / perFrame));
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

    // The current frame as a PNG download.
    saveFrame() {
      if (!this.info || this.frame < 0) return;
      const base = this.name.replace(/\.[^.]*$/, '') || 'frame';
      const name = `${base}-${String(this.frame + 1).padStart(5, '0')}.png`;
      this.canvas.toBlob((blob) => {
        if (!blob) return;
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(a.href), 10000);
      }, 'image/png');
    }

    // Keys as the desktop viewer has them. Returns true when the key was one.
    handleKey(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey) return false;
      if (e.altKey) {
        if (e.key !== 'Enter') return false;
        this.toggleFullscreen();
        e.preventDefault();
        return true;
      }
      const origin = e.composedPath ? e.composedPath()[0] : e.target;
      // The slider and the check box keep their own keys; a button its own
      // space and Enter.
      if (origin && origin.tagName === 'INPUT') return false;
      if (origin && origin.tagName === 'BUTTON' && (e.key === ' ' || e.key === 'Enter')) return false;
      switch (e.key) {
        case ' ': this.toggle(); break;
        case '.': this.step(1); break;
        case ',': this.step(-1); break;
        case 'ArrowRight': this.seekSeconds(e.shiftKey ? 10 : 1); break;
        case 'ArrowLeft': this.seekSeconds(e.shiftKey ? -10 : -1); break;
        case 'Home': this.seek(0); break;
        case '+': case '=': this.setSpeed(this.speed * 2); break;
        case '-': this.setSpeed(this.speed / 2); break;
        case '0': this.setSpeed(1); break;
        case 'l': case 'L': this.setLoop(!this.loop); break;
        case 'f': case 'F': case 'F11': this.toggleFullscreen(); break;
        default: return false;
      }
      e.preventDefault();
      return true;
    }

    _onClick(e) {
      const el = e.target.closest && e.target.closest('[data-do]');
      if (!el || el.disabled) return;
      switch (el.dataset.do) {
        case 'play': this.toggle(); break;
        case 'back': this.step(-1); break;
        case 'step': this.step(1); break;
        case 'slower': this.setSpeed(this.speed / 2); break;
        case 'faster': this.setSpeed(this.speed * 2); break;
        case 'save': this.saveFrame(); break;
        case 'full': this.toggleFullscreen(); break;
      }
    }

    // ---- showing ----

    // The largest integer scale that fits the space (at least 1, smaller
    // only for pictures larger than it); 320 x 200 at the 4:3 shape of the
    // monitors it was made for.
    _fit() {
      const w = this.canvas.width;
      const h = this.canvas.height;
      const shape = w === 320 && h === 200 ? 1.2 : 1;
      const full = document.fullscreenElement === this;
      const availW = full ? window.innerWidth : this.clientWidth || window.innerWidth;
      // Off fullscreen: the height of the window below the player's top,
      // less its controls (and at most the window, however far down it is).
      const top = Math.min(this.getBoundingClientRect().top + window.scrollY, window.innerHeight / 2);
      const panel = this.shadowRoot.querySelector('.panel').offsetHeight || 90;
      const availH = full ? window.innerHeight : Math.max(200, window.innerHeight - top - panel - 40);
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
        this._status.textContent = this.error ? 'no animation' : this._status.textContent;
        return;
      }
      this._slider.value = String(Math.max(0, this.frame));
      const kind = info.type === FLIC_TYPE_FLI ? 'FLI' : 'FLC';
      const fps = info.delayMs ? ` (${(1000 / info.delayMs).toFixed(1)} frames/s)` : '';
      const pos = this.frame < 0 ? '–' : this.frame + 1;
      const parts = [
        `frame ${pos} / ${this.frames}`,
        `${info.width} × ${info.height} ${kind}`,
        `${info.delayMs} ms a frame${fps}`,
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
        const readable = this.frames === this.info.frames ? '' :
          ` ${this.frames} of ${this.info.frames} frames can be read.`;
        this._showMessage(`${this.name} is damaged: ${first ? first.text : 'see the notes'}.${readable}`);
      }
    }

    // Decodes frames for about `ms` milliseconds in the module, each turned
    // into RGBA as playback does; resolves to frames per second.
    async bench(ms = 2000) {
      if (!this.handle || this.frames === 0) return 0;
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

  function formatSpeed(s) {
    return s >= 1 ? String(s) : `1/${Math.round(1 / s)}`;
  }

  if (!customElements.get('flic-player')) customElements.define('flic-player', FlicPlayer);

  // ---- the player's own page ----------------------------------------------

  function setUpPage() {
    const page = document.getElementById('flic-page');
    if (!page) return;
    const player = page.querySelector('flic-player');
    const picker = document.getElementById('file');
    const benchOut = document.getElementById('bench');
    const params = new URLSearchParams(location.search);

    // The files picked or dropped together play one after the other; n and
    // p go to the next and the previous one.
    let list = [];
    let at = 0;
    const playList = (files) => {
      if (!files || !files.length) return;
      list = Array.from(files);
      at = 0;
      player.loadFile(list[0]);
      player.focus();
    };
    const go = (step) => {
      if (list.length < 2) return false;
      at = (at + step + list.length) % list.length;
      player.loadFile(list[at]);
      return true;
    };
    player.addEventListener('flic-end', () => {
      if (at < list.length - 1) go(1);
    });

    picker.addEventListener('change', () => playList(picker.files));

    // A file dropped anywhere on the page.
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      document.body.classList.add('dropping');
    });
    document.addEventListener('dragleave', (e) => {
      if (!e.relatedTarget) document.body.classList.remove('dropping');
    });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      document.body.classList.remove('dropping');
      playList(e.dataTransfer && e.dataTransfer.files);
    });

    // The player's keys work on the whole page, not only when it has focus
    // (then it has seen them itself).
    document.addEventListener('keydown', (e) => {
      if (e.target !== player) {
        if (e.target.closest && e.target.closest('input, select, textarea')) return;
        player.handleKey(e);
      }
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      if ((e.key === 'n' && go(1)) || (e.key === 'p' && go(-1))) e.preventDefault();
    });

    if (params.has('bench')) {
      player.addEventListener('flic-load', async () => {
        benchOut.textContent = 'bench: running…';
        const r = await player.bench(2000);
        const { width, height } = player.info;
        const line = `bench: ${player.name} ${width} × ${height}: ${r.frames} frames in ` +
          `${(r.ms / 1000).toFixed(2)} s, ${r.fps.toFixed(0)} frames/s decoded`;
        benchOut.textContent = line;
        benchOut.dataset.fps = r.fps.toFixed(1);
        console.log(line);
      });
    }

    const src = params.get('src');
    if (src) {
      let url = null;
      try {
        url = new URL(src, location.href);
      } catch (err) {
        url = null;
      }
      if (!url || url.origin !== location.origin) {
        player.showError(`${src}: refused: only files from this site (${location.origin}) can be named in the address`);
      } else {
        player.src = url.href;
      }
    }
    player.focus();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUpPage);
  else setUpPage();
})();
