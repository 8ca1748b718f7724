// decode(bytes): every frame of a file at once, for scripts that want the
// pictures rather than a player.
import { urls, toBytes } from './base.js';
import { eachFrame } from './wasm.js';
import { Clock } from './time.js';

export async function decode(src, options = {}) {
  const bytes = await toBytes(src);
  const frames = [];
  const clock = new Clock();
  const info = await eachFrame(options.wasmUrl || urls.wasm, bytes, (f, api, h, inf) => {
    const { width: w, height: ht } = inf;
    frames.push({
      index: f.index,
      time: clock.num / clock.den, // seconds from the start, exact up to float rounding
      delayNum: f.delayNum,
      delayDen: f.delayDen,
      delayMs: f.delayMs,
      paletteChanged: f.paletteChanged,
      partial: f.partial,
      rgba: api.rgba(h, w, ht).slice(),
      pixels: api.pixels(h, w, ht).slice(),
      palette: api.palette(h).slice(),
    });
    clock.add(f.delayNum, f.delayDen);
  });
  info.duration = clock.num / clock.den;
  return { info, frames };
}
