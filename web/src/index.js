// The package's module: defines <flic-player> and exports the API. The
// decoder and the converters' worker are found beside this file.
import { urls } from './base.js';
import { defineFlicPlayer } from './element.js';

urls.wasm = new URL('./flic-player.wasm', import.meta.url).href;
urls.worker = new URL('./flic-convert.js', import.meta.url).href;
urls.convert = new URL('./flic-convert.wasm', import.meta.url).href;

export { FlicPlayer, defineFlicPlayer } from './element.js';
export { decode } from './decode.js';
export { toGif, toApng, toWebm, webmSupport } from './convert.js';
export { formatTime } from './time.js';
export { urls };

// The events the element sends.
export const events = Object.freeze({
  load: 'flic-load',
  error: 'flic-error',
  end: 'flic-end',
  saved: 'flic-saved',
});

defineFlicPlayer();
