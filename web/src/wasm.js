// The decoder: libflic compiled to a standalone WebAssembly module (no
// Emscripten glue), and a thin layer over the plain functions of
// flic_wasm.c. Numbers come back in small uint32 arrays in the module's
// memory, texts as NUL-terminated strings.

export const FLIC_OK = 0;
export const FLIC_END = 1;
export const FLIC_TYPE_FLI = 0xaf11;

const modules = new Map(); // URL -> promise of the API, one instance each

// Loads (once per URL) the module and returns its API. One instance serves
// every player and conversion of a page or worker; each file is a handle.
export function loadDecoder(wasmUrl) {
  const url = String(wasmUrl);
  let p = modules.get(url);
  if (!p) {
    p = instantiate(url, 'the decoder').then(makeApi, (err) => {
      modules.delete(url); // the next file tries again
      throw err;
    });
    modules.set(url, p);
  }
  return p;
}

// Fetches and starts a standalone module (`what` names it in errors), with
// the functions of `own` as the ones it imports from "env"; resolves to its
// exports.
export async function instantiate(url, what, own = {}) {
  let module;
  try {
    const resp = await fetch(url);
    if (!resp.ok) throw new Error(`${resp.status} ${resp.statusText}`);
    module = await WebAssembly.compile(await resp.arrayBuffer());
  } catch (err) {
    throw new Error(`${what} ${url} did not load (${err.message})`);
  }
  const imports = {};
  // The library asks the system for nothing it needs here (it reads from
  // memory); whatever else it imports answers "not supported".
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.kind !== 'function') continue;
    const ns = (imports[imp.module] = imports[imp.module] || {});
    if (imp.module === 'env' && own[imp.name]) ns[imp.name] = own[imp.name];
    else if (imp.name === 'emscripten_notify_memory_growth') ns[imp.name] = () => {};
    else if (imp.name === 'proc_exit')
      ns[imp.name] = (code) => {
        throw new Error(`${what} exited (${code})`);
      };
    else ns[imp.name] = imp.module === 'env' ? () => -52 : () => 52;
  }
  const instance = await WebAssembly.instantiate(module, imports);
  if (instance.exports._initialize) instance.exports._initialize();
  return instance.exports;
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
    // Returns [handle, 0] or [0, the result code]. The bytes are copied into
    // the module, which owns them until close.
    open(bytes) {
      const ptr = x.malloc(bytes.length || 1);
      if (!ptr) return [0, -2];
      u8().set(bytes, ptr);
      const h = x.fw_open(ptr, bytes.length);
      return h ? [h, 0] : [0, x.fw_last_error()];
    },
    info(h) {
      const a = u32(x.fw_info(h), 13);
      return {
        type: a[0],
        width: a[1],
        height: a[2],
        delayMs: a[3],
        frames: a[4],
        framesFound: a[5],
        hasRing: !!a[6],
        speed: a[7],
        depth: a[8],
        aspectDx: a[9],
        aspectDy: a[10],
        delayNum: a[11],
        delayDen: a[12] || 1,
      };
    },
    frame(h) {
      const a = u32(x.fw_frame(h), 7);
      return {
        index: a[0],
        isRing: !!a[1],
        delayMs: a[2],
        paletteChanged: !!a[3],
        delayNum: a[4],
        delayDen: a[5] || 1,
        partial: !!a[6],
      };
    },
    // Views into the module's memory: valid until the next call that decodes
    // (or grows the memory); copy what must be kept.
    rgba(h, w, ht) {
      return new Uint8ClampedArray(x.memory.buffer, x.fw_rgba(h), w * ht * 4);
    },
    pixels(h, w, ht) {
      return new Uint8Array(x.memory.buffer, x.fw_pixels(h), w * ht);
    },
    palette(h) {
      return new Uint8Array(x.memory.buffer, x.fw_palette(h), 768);
    },
    notes(h) {
      return text(x.fw_notes(h))
        .split('\n')
        .filter((l) => l)
        .map((l) => ({
          damage: l[0] === '!',
          text: l.slice(1),
        }));
    },
    resultString: (r) => text(x.fw_result_string(r)),
  };
}

// Opens `bytes` and calls `each(frame, api, handle)` for every frame the file
// holds, in order (not the ring frame, which repeats frame 1's picture).
// Resolves to the file's info. Used by decode() and the converters.
export async function eachFrame(wasmUrl, bytes, each) {
  const api = await loadDecoder(wasmUrl);
  const [h, err] = api.open(bytes);
  if (!h) throw new Error(api.resultString(err));
  try {
    const info = api.info(h);
    info.notes = api.notes(h);
    for (;;) {
      const r = api.x.fw_next(h);
      if (r !== FLIC_OK) {
        if (r < 0) throw new Error(api.resultString(r));
        break;
      }
      const f = api.frame(h);
      if (f.isRing) break;
      await each(f, api, h, info);
    }
    info.notes = api.notes(h);
    info.damaged = api.x.fw_damaged(h) !== 0;
    return info;
  } finally {
    api.x.fw_close(h);
  }
}
