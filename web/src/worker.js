// The converters' worker (flic-convert.js): decodes the file with the same
// WebAssembly module as the player and feeds every frame, as indices and
// palette, to the chosen encoder. Reports progress after each frame.
import { eachFrame } from './wasm.js';
import { gifEncoder } from './convert/gif.js';
import { apngEncoder } from './convert/apng.js';
import { webmEncoder } from './convert/webm.js';

const encoders = { gif: gifEncoder, apng: apngEncoder, webm: webmEncoder };

self.onmessage = async (e) => {
  const { kind, bytes, options, wasmUrl } = e.data;
  try {
    let enc = null;
    let done = 0;
    await eachFrame(wasmUrl, bytes, async (f, api, h, info) => {
      if (!enc) enc = await encoders[kind](info, options);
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
