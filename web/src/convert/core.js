// The tool's own converters: flic-convert.wasm, the export run and formats
// of `flic export` compiled with the library (web/flic_convert.cpp). One
// call converts the whole file and gives the same bytes as `flic export`
// for the same options. WebM's container is the tool's writer too, fed the
// frames the browser's encoder codes.
import { instantiate } from '../wasm.js';

let exportsOf = null; // promise of the module's exports, one instance a worker
let told = null; // the running conversion's progress callback

function load(url) {
  if (!exportsOf) {
    exportsOf = instantiate(url, 'the converters', {
      fc_progress: (done, count) => {
        if (told) told(done, count);
      },
    });
  }
  return exportsOf;
}

// The options as `flic export` takes them: played once or for ever
// (--loop 1 or 0), each pixel a block of `scale` (--scale, whole, 1 by
// default).
function settings(options) {
  return {
    loop: options.loop === false ? 1 : 0,
    scale: Math.max(1, Math.floor(options.scale || 1)),
  };
}

// Converts `bytes` into the format `kind` ("gif", "apng"); calls progress(done,
// count) after each frame. Resolves to the file's bytes.
export async function coreConvert(url, kind, bytes, options, progress) {
  const x = await load(url);
  const { loop, scale } = settings(options);
  const name = new TextEncoder().encode(`${kind}\0`);
  const at = x.malloc(bytes.length + name.length);
  if (!at) throw new Error('out of memory for the file');
  new Uint8Array(x.memory.buffer).set(name, at);
  new Uint8Array(x.memory.buffer).set(bytes, at + name.length);
  told = progress;
  let n;
  try {
    n = x.fc_convert(at, at + name.length, bytes.length, loop, scale);
  } finally {
    told = null;
    x.free(at);
  }
  return taken(x, n);
}

// The module's latest file, `n` bytes, copied out and let go; n < 0: its
// error thrown.
function taken(x, n) {
  if (n < 0) {
    const m = new Uint8Array(x.memory.buffer);
    let end = x.fc_error();
    const start = end;
    while (m[end]) end++;
    throw new Error(new TextDecoder().decode(m.subarray(start, end)));
  }
  const out = new Uint8Array(x.memory.buffer, x.fc_result(), n).slice();
  x.fc_release();
  return out;
}

// `bytes` copied into the module's memory: calls use(address) and frees them.
function withBytes(x, bytes, use) {
  const at = x.malloc(bytes.length || 1);
  if (!at) throw new Error('out of memory for the file');
  new Uint8Array(x.memory.buffer).set(bytes, at);
  try {
    return use(at);
  } finally {
    x.free(at);
  }
}

// WebCodecs' names of the colour description as ISO/IEC 23091-2 code
// points; what it leaves out is written as unspecified (2; range 0).
const MATRIX = { rgb: 0, bt709: 1, bt470bg: 5, smpte170m: 6 };
const TRANSFER = { bt709: 1, smpte170m: 6, 'iec61966-2-1': 13, linear: 8, pq: 16, hlg: 18 };
const PRIMARIES = { bt709: 1, bt470bg: 5, smpte170m: 6, bt2020: 9, smpte432: 12 };

// The tool's WebM writer for one file: start(width, height, codecId,
// decoderConfig) with the track's CodecID ("V_VP9", "V_AV1") and the
// encoder's decoder configuration (its description is the codec's private
// data, its colorSpace the colour description), add(bytes, ms, key) for each
// coded frame in order, finish(endMs) resolving to the file's bytes.
export async function coreWebm(url) {
  const x = await load(url);
  return {
    start(width, height, codecId, decoderConfig = {}) {
      const c = decoderConfig.colorSpace || {};
      const d = decoderConfig.description;
      const priv = d
        ? new Uint8Array(ArrayBuffer.isView(d) ? d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength) : d)
        : new Uint8Array(0);
      const name = new TextEncoder().encode(`${codecId}\0`);
      const all = new Uint8Array(name.length + priv.length);
      all.set(name);
      all.set(priv, name.length);
      const range = c.fullRange === true ? 2 : c.fullRange === false ? 1 : 0;
      const r = withBytes(x, all, (at) =>
        x.fc_webm_start(
          width,
          height,
          at,
          at + name.length,
          priv.length,
          MATRIX[c.matrix] ?? 2,
          TRANSFER[c.transfer] ?? 2,
          PRIMARIES[c.primaries] ?? 2,
          range,
        ),
      );
      if (r < 0) taken(x, r);
    },
    add(bytes, ms, key) {
      const r = withBytes(x, bytes, (at) => x.fc_webm_add(at, bytes.length, ms, key ? 1 : 0));
      if (r < 0) taken(x, r);
    },
    finish(endMs) {
      return taken(x, x.fc_webm_finish(endMs));
    },
  };
}
