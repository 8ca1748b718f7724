// The converters as the page calls them: each runs in a worker of its own
// (flic-convert.js, loaded only when a conversion starts), on this machine;
// nothing is sent anywhere.
import { urls, toBytes } from './base.js';
import { webmSupport } from './convert/support.js';

export { webmSupport };

function convert(kind, src, options = {}) {
  const { onProgress, signal, wasmUrl, workerUrl, convertUrl, ...rest } = options;
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(new DOMException('the conversion was stopped', 'AbortError'));
      return;
    }
    let worker;
    const stop = () => {
      worker.terminate();
      reject(new DOMException('the conversion was stopped', 'AbortError'));
    };
    toBytes(src).then((bytes) => {
      worker = new Worker(workerUrl || urls.worker);
      const done = (fn, v) => {
        worker.terminate();
        if (signal) signal.removeEventListener('abort', stop);
        fn(v);
      };
      if (signal) signal.addEventListener('abort', stop);
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.progress !== undefined) {
          if (onProgress) onProgress(m.progress, m.frame, m.frames);
        } else if (m.error) done(reject, new Error(m.error));
        else done(resolve, m.blob);
      };
      worker.onerror = (e) => {
        e.preventDefault();
        done(reject, new Error(`the converter did not run (${e.message || 'the worker failed to load'})`));
      };
      const copy = bytes.slice(); // handed over to the worker, the caller keeps its own
      const where = { wasmUrl: wasmUrl || urls.wasm, convertUrl: convertUrl || urls.convert };
      worker.postMessage({ kind, bytes: copy, options: rest, ...where }, [copy.buffer]);
    }, reject);
  });
}

export const toGif = (bytes, options) => convert('gif', bytes, options);
export const toApng = (bytes, options) => convert('apng', bytes, options);
export const toWebm = (bytes, options) => convert('webm', bytes, options);
