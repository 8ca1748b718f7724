// WebM video through the browser's own WebCodecs encoder (VP9 or AV1), in
// the container the tool's WebM writer makes (flic-convert.wasm). The picture is first scaled by a whole number with every pixel
// a square block, so the colours stay sharp after the codec's 4:2:0
// sampling. Each frame's timestamp is the exact running time rounded to the
// millisecond (WebM's unit), so the video never drifts from the file.
import { Clock } from '../time.js';
import { coreWebm } from './core.js';
import { CODECS, videoConfig, webmSupport } from './support.js';

// The scale used when none is asked for: the largest whole number that
// keeps the video within 1280 x 960, at least 2.
export function defaultScale(width, height) {
  return Math.max(2, Math.min(Math.floor(1280 / width), Math.floor(960 / height)));
}

// `convertUrl` is the converters' module's, whose WebM writer makes the file.
export async function webmEncoder(info, options = {}, convertUrl) {
  const codec = options.codec || 'vp9';
  const { width: w, height: h } = info;
  const scale = Math.max(1, Math.floor(options.scale || defaultScale(w, h)));
  // 4:2:0 needs even sides: an odd one gets its last row or column twice.
  const sw = w * scale + ((w * scale) & 1);
  const sh = h * scale + ((h * scale) & 1);
  const fps = info.delayNum ? info.delayDen / info.delayNum : 30;
  const support = await webmSupport(codec, sw, sh);
  if (!support.supported) throw new Error(support.reason);
  // Quantizer 0..63 for VP9 and AV1: lower is better; 4 keeps flat colours
  // and edges nearly exact.
  const quantizer = options.quantizer === undefined ? 4 : options.quantizer;

  // The file is started at the first coded frame, which comes with the
  // encoder's decoder configuration (AV1's private data, the colours).
  const mux = await coreWebm(convertUrl);
  let started = false;
  let failure = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      if (failure) return;
      try {
        if (!started) mux.start(sw, sh, CODECS[codec].webm, (meta && meta.decoderConfig) || {});
        started = true;
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        // Timestamps are whole milliseconds in microseconds (see frame).
        mux.add(data, Math.round(chunk.timestamp / 1000), chunk.type === 'key');
      } catch (e) {
        failure = e;
      }
    },
    error: (e) => {
      failure = e;
    },
  });
  encoder.configure(videoConfig(codec, sw, sh, fps, support.quantizer));
  const clock = new Clock();
  const keyEvery = Math.max(1, Math.round(fps * 2)); // a key frame every 2 s
  const big = new Uint8Array(sw * sh * 4);
  const big32 = new Uint32Array(big.buffer);
  let n = 0;
  let endMs = 0;

  return {
    scale,
    width: sw,
    height: sh,
    async frame(f, pixels, palette) {
      if (failure) throw failure;
      const start = clock.round(1000);
      clock.add(f.delayNum, f.delayDen);
      const end = clock.round(1000);
      endMs = end;
      // The palette as RGBA words, then every pixel as a square block.
      const lut = new Uint32Array(256);
      const lb = new Uint8Array(lut.buffer);
      for (let i = 0; i < 256; i++) lb.set([palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255], 4 * i);
      for (let y = 0; y < sh; y++) {
        const src = Math.min(h - 1, Math.floor(y / scale)) * w;
        const row = y * sw;
        for (let x = 0; x < sw; x++) big32[row + x] = lut[pixels[src + Math.min(w - 1, Math.floor(x / scale))]];
      }
      const frame = new VideoFrame(big, {
        format: 'RGBA',
        codedWidth: sw,
        codedHeight: sh,
        timestamp: start * 1000,
        duration: Math.max(1, end - start) * 1000,
      });
      const opts = { keyFrame: n % keyEvery === 0 };
      if (support.quantizer) opts[codec] = { quantizer };
      encoder.encode(frame, opts);
      frame.close();
      n++;
      // Keep only a few frames waiting in the encoder.
      while (encoder.encodeQueueSize > 4 && !failure) await new Promise((r) => setTimeout(r, 1));
    },
    async finish() {
      await encoder.flush();
      if (failure) throw failure;
      encoder.close();
      if (!started) throw new Error('the encoder gave no frame');
      return new Blob([mux.finish(endMs)], { type: 'video/webm' });
    },
  };
}
