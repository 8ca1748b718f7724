// The tool's own converters: flic-convert.wasm, the export run and formats
// of `flic export` compiled with the library (web/flic_convert.cpp). One
// call converts the whole file and gives the same bytes as `flic export`
// for the same options.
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
