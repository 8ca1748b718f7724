// Whether this browser can make WebM video: WebCodecs' VideoEncoder with
// the codec at a high quality. Kept apart from the encoder so the element can
// ask without loading the converters.
export const CODECS = {
  vp9: { webcodecs: 'vp09.00.41.08', webm: 'V_VP9' },
  av1: { webcodecs: 'av01.0.08M.08', webm: 'V_AV1' },
};

export function videoConfig(codec, width, height, fps, quantizer) {
  const c = {
    codec: CODECS[codec].webcodecs,
    width,
    height,
    framerate: fps,
    latencyMode: 'quality',
    alpha: 'discard',
  };
  if (quantizer) c.bitrateMode = 'quantizer';
  else c.bitrate = Math.min(40e6, Math.max(2e6, Math.round(width * height * fps * 0.4)));
  return c;
}

// Resolves to { supported, quantizer } or { supported: false, reason }.
export async function webmSupport(codec = 'vp9', width = 640, height = 400) {
  if (!CODECS[codec]) return { supported: false, reason: `no codec "${codec}"` };
  if (typeof VideoEncoder === 'undefined' || typeof VideoFrame === 'undefined') {
    return { supported: false, reason: 'this browser has no WebCodecs video encoder' };
  }
  for (const quantizer of [true, false]) {
    try {
      const r = await VideoEncoder.isConfigSupported(videoConfig(codec, width, height, 30, quantizer));
      if (r.supported) return { supported: true, quantizer };
    } catch {
      // a setting this browser does not know: try the next
    }
  }
  return { supported: false, reason: `this browser cannot encode ${codec.toUpperCase()} video` };
}
