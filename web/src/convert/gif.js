// Animated GIF in the file's exact colours. Each frame holds only the
// rectangle that changed, with a local colour table of the colours it uses;
// pixels in it that did not change are transparent, so the frame is drawn
// over the previous one (disposal "leave in place").
//
// Delays are whole hundredths, timed as `flic export` times its GIFs.
// Browsers show a delay of 0 or 1 hundredth as 10, so no frame gets less
// than 2: a frame that ends before 2 hundredths have passed since the last
// frame written is left out, and its time goes to the next frame written.
// Each written frame ends at its own exact end time rounded to hundredths,
// and what is left at the end goes to the last frame written, so the total
// is the animation's exact length rounded (70 frames of 1/70 s last 1 s, 6
// frames of 10 ms 6 hundredths, in 3 frames). A delay of 0 (as fast as
// possible) counts as 20 ms.
import { GifWriter } from 'omggif';
import { Changes } from './changes.js';

const HEAD = 13; // signature and screen descriptor, without a colour table
const MAX_DELAY = 65535;

// A frame's time in units of 1/7000 s, which hold both of the files' units
// (1/70 s and 1 ms) exactly.
function ticks(num, den) {
  const d = den || 1000;
  return num ? Math.floor((num * 7000 + Math.floor(d / 2)) / d) : 140;
}

export function gifEncoder(info, options = {}) {
  const { width: w, height: h } = info;
  const changes = new Changes(w, h);
  let elapsed = 0; // the animation's time so far, in ticks
  let shown = 0; // hundredths given to the frames written
  let last = null; // the last frame written, its delay and bytes
  let held = null; // while none is written: the latest frame left out
  const scratch = new Uint8Array(w * h * 2 + 4096);
  // The header once, with the loop block unless it is to play once.
  const headBuf = new Uint8Array(64);
  const head = new GifWriter(headBuf, w, h, options.loop === false ? {} : { loop: 0 });
  const parts = [headBuf.slice(0, head.end() - 1)];
  const hundredths = () => Math.floor((elapsed + 35) / 70);

  // Writes a frame shown for `delay` hundredths over the last one written.
  function write(pixels, palette, delay) {
    const r = changes.next(pixels, palette) || { x: 0, y: 0, w: 1, h: 1, none: true };
    const { cur, prev } = changes;
    const index = new Map();
    const colours = [];
    const out = new Uint8Array(r.w * r.h);
    let unchanged = false;
    if (!r.none) {
      for (let y = r.y; y < r.y + r.h; y++) {
        for (let x = r.x, at = y * w + r.x; x < r.x + r.w; x++, at++) {
          if (cur[at] === prev[at]) {
            unchanged = true;
            continue;
          }
          if (!index.has(cur[at])) {
            index.set(cur[at], colours.length);
            colours.push(cur[at]);
          }
        }
      }
    }
    // A transparent index needs a free entry; a frame whose new pixels use
    // all 256 colours is written whole over its rectangle instead.
    const clear = r.none || (unchanged && colours.length < 256);
    if (!clear) {
      for (let y = r.y; y < r.y + r.h; y++) {
        for (let at = y * w + r.x, end = at + r.w; at < end; at++) {
          if (!index.has(cur[at])) {
            index.set(cur[at], colours.length);
            colours.push(cur[at]);
          }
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
    last = { delay, bytes: scratch.slice(HEAD, wr.end() - 1) };
    parts.push(last.bytes);
    changes.commit();
  }

  return {
    frame(f, pixels, palette) {
      elapsed += ticks(f.delayNum, f.delayDen);
      const due = hundredths() - shown;
      if (due < 2) {
        if (!last) held = [pixels.slice(), palette.slice()];
        return;
      }
      const delay = Math.min(due, MAX_DELAY);
      shown += delay;
      write(pixels, palette, delay);
    },
    finish() {
      if (!last && held) {
        // Shorter than 2 hundredths in all: its last frame for 2.
        write(held[0], held[1], 2);
      } else if (last && hundredths() > shown) {
        // The rest goes to the last frame written: its delay is bytes 4 and
        // 5 of its graphic control extension, which every frame has.
        const delay = Math.min(last.delay + hundredths() - shown, MAX_DELAY);
        last.bytes[4] = delay & 0xff;
        last.bytes[5] = delay >> 8;
      }
      parts.push(new Uint8Array([0x3b]));
      return new Blob(parts, { type: 'image/gif' });
    },
  };
}
