// What changed from one frame to the next, in the file's own colours: each
// pixel as a 24-bit RGB value, compared with the picture shown before.

export class Changes {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.cur = new Int32Array(width * height);
    this.prev = new Int32Array(width * height).fill(-1); // nothing shown yet
  }

  // Takes the next frame (indices and a 768-byte palette) and returns the
  // rectangle around every pixel that changed, or null when none did.
  next(pixels, palette) {
    const { width: w, height: h, cur, prev } = this;
    const rgb = new Int32Array(256);
    for (let i = 0; i < 256; i++) rgb[i] = (palette[3 * i] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i + 2];
    let x0 = w,
      y0 = h,
      x1 = -1,
      y1 = -1;
    for (let y = 0, at = 0; y < h; y++) {
      let rowFirst = -1,
        rowLast = -1;
      for (let x = 0; x < w; x++, at++) {
        const c = rgb[pixels[at]];
        cur[at] = c;
        if (c !== prev[at]) {
          if (rowFirst < 0) rowFirst = x;
          rowLast = x;
        }
      }
      if (rowFirst >= 0) {
        if (rowFirst < x0) x0 = rowFirst;
        if (rowLast > x1) x1 = rowLast;
        if (y < y0) y0 = y;
        y1 = y;
      }
    }
    return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
  }

  // After the frame has been written: it is what is shown now.
  commit() {
    [this.prev, this.cur] = [this.cur, this.prev];
  }
}
