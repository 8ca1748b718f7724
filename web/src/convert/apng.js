// Animated PNG in the file's exact colours (RGBA). Each frame after the
// first holds only the rectangle that changed, placed by the frame control's
// offsets and blended over the previous frame, its unchanged pixels fully
// transparent. Delays are the file's exact fractions of a second.
import { zlibSync } from 'fflate';
import { Changes } from './changes.js';
import { fraction16 } from '../time.js';

const CRC = new Uint32Array(256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  CRC[n] = c >>> 0;
}

function chunk(type, body) {
  const out = new Uint8Array(12 + body.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, body.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  let c = 0xffffffff;
  for (let i = 4; i < 8 + body.length; i++) c = CRC[(c ^ out[i]) & 255] ^ (c >>> 8);
  v.setUint32(8 + body.length, (c ^ 0xffffffff) >>> 0);
  return out;
}

function u32s(...values) {
  const b = new Uint8Array(values.length * 4);
  const v = new DataView(b.buffer);
  values.forEach((x, i) => v.setUint32(4 * i, x));
  return b;
}

export function apngEncoder(info, options = {}) {
  const { width: w, height: h } = info;
  const changes = new Changes(w, h);
  let seq = 0;
  let n = 0;
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, w);
  new DataView(ihdr.buffer).setUint32(4, h);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter choice, not interlaced
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    null, // acTL, once the frames are counted
  ];
  const plays = options.loop === false ? 1 : 0;
  const level = options.level === undefined ? 6 : options.level;

  return {
    frame(f, pixels, palette) {
      const r = changes.next(pixels, palette) || { x: 0, y: 0, w: 1, h: 1, none: true };
      const { cur, prev } = changes;
      const raw = new Uint8Array(r.h * (r.w * 4 + 1)); // filter byte 0 on each row
      let o = 0;
      for (let y = r.y; y < r.y + r.h; y++) {
        raw[o++] = 0;
        for (let at = y * w + r.x, end = at + r.w; at < end; at++, o += 4) {
          if (r.none || (n > 0 && cur[at] === prev[at])) continue; // transparent
          const c = cur[at];
          raw[o] = c >> 16;
          raw[o + 1] = (c >> 8) & 255;
          raw[o + 2] = c & 255;
          raw[o + 3] = 255;
        }
      }
      const [num, den] = fraction16(f.delayNum, f.delayDen);
      const fctl = new Uint8Array(26);
      const v = new DataView(fctl.buffer);
      v.setUint32(0, seq++);
      v.setUint32(4, r.w);
      v.setUint32(8, r.h);
      v.setUint32(12, r.x);
      v.setUint32(16, r.y);
      v.setUint16(20, num);
      v.setUint16(22, den);
      fctl[24] = 0; // dispose: none, the frame stays
      fctl[25] = n === 0 ? 0 : 1; // blend: the first frame as it is, the rest over
      parts.push(chunk('fcTL', fctl));
      const data = zlibSync(raw, { level });
      if (n === 0) {
        parts.push(chunk('IDAT', data));
      } else {
        const body = new Uint8Array(4 + data.length);
        new DataView(body.buffer).setUint32(0, seq++);
        body.set(data, 4);
        parts.push(chunk('fdAT', body));
      }
      n++;
      changes.commit();
    },
    finish() {
      parts[2] = chunk('acTL', u32s(n, plays));
      parts.push(chunk('IEND', new Uint8Array(0)));
      return new Blob(parts, { type: 'image/apng' });
    },
  };
}
