// Exact frame times. The library gives each frame's time as a fraction of a
// second (delay_num / delay_den: speed / 70 in FLI, speed / 1000 in FLC); the
// times here add those fractions exactly and round only the sums, so
// nothing drifts however long the animation is.

function gcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

// A running sum of fractions of a second: num / den.
export class Clock {
  constructor() {
    this.num = 0;
    this.den = 1;
  }

  add(num, den) {
    if (den !== this.den) {
      const l = (this.den / gcd(this.den, den)) * den;
      this.num *= l / this.den;
      num *= l / den;
      this.den = l;
    }
    this.num += num;
  }

  // The sum in units of 1 / `per` second, rounded to the nearest.
  round(per) {
    return Math.floor((2 * this.num * per + this.den) / (2 * this.den));
  }
}

// A fraction reduced, and brought within 16 bits each (animated PNG's
// fields) by the nearest smaller terms when it must be.
export function fraction16(num, den) {
  const g = gcd(num, den) || 1;
  num /= g;
  den /= g;
  while (num > 65535 || den > 65535) {
    num = Math.max(Math.round(num / 2), 0);
    den = Math.max(Math.round(den / 2), 1);
  }
  return [num, den];
}

// Seconds as m:ss.cc (h:mm:ss.cc from an hour on), truncated to the
// hundredth so that a frame's start never shows as later than it is.
export function formatTime(num, den) {
  const cs = Math.floor((num * 100) / (den || 1));
  const c = cs % 100;
  const s = Math.floor(cs / 100) % 60;
  const m = Math.floor(cs / 6000) % 60;
  const h = Math.floor(cs / 360000);
  const two = (v) => String(v).padStart(2, '0');
  return `${h ? `${h}:${two(m)}` : two(m)}:${two(s)}.${two(c)}`;
}
