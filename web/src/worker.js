// The converters' worker (flic-convert.js). GIF and APNG are the tool's
// own converters (flic-convert.wasm) from the file's bytes; WebM decodes
// the file with the same WebAssembly module as the player and feeds every
// frame, as indices and palette, to the browser's video encoder, whose
// coded frames go into the tool's WebM writer (flic-convert.wasm). Reports
// progress after each frame.
import { eachFrame } from './wasm.js';
import { coreConvert } from './convert/core.js';
import { webmEncoder } from './convert/webm.js';

const encoders = { webm: webmEncoder };
const core = { gif: 'image/gif', apng: 'image/apng' }; // the formats of flic-convert.wasm, and their types

self.onmessage = async (e) => {
  const { kind, bytes, options, wasmUrl, convertUrl } = e.data;
  try {
    if (core[kind]) {
      const out = await coreConvert(convertUrl, kind, bytes, options, (done, frames) => {
        self.postMessage({ progress: done / frames, frame: done, frames });
      });
      self.postMessage({ blob: new Blob([out], { type: core[kind] }) });
      return;
    }
    let enc = null;
    let done = 0;
    await eachFrame(wasmUrl, bytes, async (f, api, h, info) => {
      if (!enc) enc = await encoders[kind](info, options, convertUrl);
      await enc.frame(f, api.pixels(h, info.width, info.height), api.palette(h));
      done++;
      self.postMessage({ progress: done / info.framesFound, frame: done, frames: info.framesFound });
    });
    if (!enc) throw new Error('the file has no frame to convert');
    self.postMessage({ blob: await enc.finish() });
  } catch (err) {
    self.postMessage({ error: String((err && err.message) || err) });
  }
};
