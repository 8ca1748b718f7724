// Where the module's companions lie: the decoder (.wasm), the converters'
// worker script and the converters' own module (flic-convert.wasm). The entry point sets them from its own address (the
// module's import.meta.url, or the classic script's src); a page may set
// others before the first file is opened.
export const urls = { wasm: '', worker: '', convert: '' };

export function setBase(scriptUrl) {
  urls.wasm = new URL('flic-player.wasm', scriptUrl).href;
  urls.worker = new URL('flic-convert.js', scriptUrl).href;
  urls.convert = new URL('flic-convert.wasm', scriptUrl).href;
}

// Whatever holds the file's bytes, as a Uint8Array (a Blob is read).
export async function toBytes(src) {
  if (src instanceof Uint8Array) return src;
  if (src instanceof ArrayBuffer) return new Uint8Array(src);
  if (ArrayBuffer.isView(src)) return new Uint8Array(src.buffer, src.byteOffset, src.byteLength);
  if (src && typeof src.arrayBuffer === 'function') return new Uint8Array(await src.arrayBuffer());
  throw new TypeError('expected bytes: a Uint8Array, an ArrayBuffer or a Blob');
}
