// Animated GIF in the file's exact colours. Each frame holds only the
// rectangle that changed, with a local colour table of the colours it uses;
// pixels in it that did not change are transparent, so the frame is drawn
// over the previous one (disposal "leave in place"). Delays are whole
// hundredths, at least 2 (browsers slow down shorter ones), and the rounding
// error is carried from frame to frame, so the total stays exact.
import { GifWriter } from 'omggif';
import { Changes } from './changes.js';
import { Clock } from '../time.js';

const HEAD = 13; // signature and screen descriptor, without a colour table

export function gifEncoder(info, options = {}) {
  const { width: w, height: h } = info;
  const changes = new Changes(w, h);
  const clock = new Clock();
  let sent = 0; // hundredths written so far
  const scratch = new Uint8Array(w * h * 2 + 4096);
  // The header once, with the loop block unless it is to play once.
  const headBuf = new Uint8Array(64);
  const head = new GifWriter(headBuf, w, h, options.loop === false ? {} : { loop: 0 });
  const parts = [headBuf.slice(0, head.end() - 1)];

  return {
    frame(f, pixels, palette) {
      clock.add(f.delayNum, f.delayDen);
      const delay = Math.max(2, clock.round(100) - sent);
      sent += delay;
      const r = changes.next(pixels, palette) || { x: 0, y: 0, w: 1, h: 1, none: true };
      const { cur, prev } = changes;
      const index = new Map();
      const colours = [];
      const out = new Uint8Array(r.w * r.h);
      let unchanged = false;
      if (!r.none) {
        for (let y = r.y; y < r.y + r.h; y++) {
          for (let x = r.x, at = y * w + r.x; x < r.x + r.w; x++, at++) {
            if (cur[at] === prev[at]) { unchanged = true; continue; }
            if (!index.has(cur[at])) { index.set(cur[at], colours.length); colours.push(cur[at]); }
          }
        }
      }
      // A transparent index needs a free entry; a frame whose new pixels use
      // all 256 colours is written whole over its rectangle instead.
      const clear = r.none || (unchanged && colours.length < 256);
      if (!clear) {
        for (let y = r.y; y < r.y + r.h; y++) {
          for (let at = y * w + r.x, end = at + r.w; at < end; at++) {
            if (!index.has(cur[at])) { index.set(cur[at], colours.length); colours.push(cur[at]); }
          }
        }
      }
      const transparent = clear ? colours.length : -1;
      if (clear) colours.push(0);
      let size = 2;
      while (size < colours.length) size *= 2;
      while (colours.length < size) colours.push(0);
      if (!r.none) {
        let o = 0;
        for (let y = r.y; y < r.y + r.h; y++) {
          for (let at = y * w + r.x, end = at + r.w; at < end; at++) {
            out[o++] = clear && cur[at] === prev[at] ? transparent : index.get(cur[at]);
          }
        }
      } else {
        out[0] = transparent;
      }
      const wr = new GifWriter(scratch, w, h, {});
      const opts = { palette: colours, delay, disposal: 1 };
      if (transparent >= 0) opts.transparent = transparent;
      wr.addFrame(r.x, r.y, r.w, r.h, out, opts);
      parts.push(scratch.slice(HEAD, wr.end() - 1));
      changes.commit();
    },
    finish() {
      parts.push(new Uint8Array([0x3b]));
      return new Blob(parts, { type: 'image/gif' });
    },
  };
}
