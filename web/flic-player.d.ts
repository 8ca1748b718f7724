// Types of the flic-player package: the <flic-player> element, decode() and
// the converters.

/** What the file's header says and what the file holds. */
export interface FlicInfo {
  /** 0xAF11 for FLI, 0xAF12 for FLC. */
  type: number;
  width: number;
  height: number;
  /** Bits per pixel as stored (8). */
  depth: number;
  /** The exact time a frame: delayNum / delayDen seconds. */
  delayNum: number;
  delayDen: number;
  /** The same in whole milliseconds, truncated. */
  delayMs: number;
  /** The header's speed field as stored. */
  speed: number;
  /** Frames the header declares. */
  frames: number;
  /** Frames the file actually holds (fewer when it is cut). */
  framesFound: number;
  hasRing: boolean;
  aspectDx: number;
  aspectDy: number;
}

export interface FlicNote {
  /** True for damage, false for a harmless oddity. */
  damage: boolean;
  text: string;
}

/** decode()'s info: the header, the notes, and the whole length. */
export interface DecodedInfo extends FlicInfo {
  notes: FlicNote[];
  damaged: boolean;
  /** Seconds. */
  duration: number;
}

export interface DecodedFrame {
  /** 0-based. */
  index: number;
  /** Seconds from the start. */
  time: number;
  delayNum: number;
  delayDen: number;
  delayMs: number;
  paletteChanged: boolean;
  /** True when the frame was cut and is drawn as far as its bytes go. */
  partial: boolean;
  /** width × height × 4 bytes, alpha 255. */
  rgba: Uint8ClampedArray;
  /** width × height palette indices. */
  pixels: Uint8Array;
  /** 256 × red, green, blue. */
  palette: Uint8Array;
}

export type FlicBytes = Uint8Array | ArrayBuffer | Blob;

export interface DecodeOptions {
  /** Where the .wasm is, if not beside the module. */
  wasmUrl?: string;
}

/** Every frame of a FLI or FLC file. */
export function decode(
  bytes: FlicBytes,
  options?: DecodeOptions,
): Promise<{ info: DecodedInfo; frames: DecodedFrame[] }>;

export interface ConvertOptions extends DecodeOptions {
  /** Called after each frame: the part done (0 to 1), frames done, frames in all. */
  onProgress?: (done: number, frame: number, frames: number) => void;
  /** Stops the conversion; the promise rejects with an AbortError. */
  signal?: AbortSignal;
  /** Where flic-convert.js is, if not beside the module. */
  workerUrl?: string;
  /** Where flic-convert.wasm is, if not beside the module. */
  convertUrl?: string;
  /** Loop for ever (the default), or play once. GIF and APNG. */
  loop?: boolean;
}

export interface GifOptions extends ConvertOptions {
  /** Each pixel made a block of N × N, a whole number (default 1), as `flic export --scale N`. */
  scale?: number;
}

export type ApngOptions = GifOptions;

export type VideoCodec = 'vp9' | 'av1';

export interface WebmOptions extends ConvertOptions {
  codec?: VideoCodec;
  /** Whole-number scale of the picture (default: the largest within 1280 × 960, at least 2). */
  scale?: number;
  /** Encoder quantizer, 0 (best) to 63 (default 4), where the browser offers it. */
  quantizer?: number;
}

/** GIF in the file's exact colours, each frame what changed: the bytes `flic export` writes. */
export function toGif(bytes: FlicBytes, options?: GifOptions): Promise<Blob>;
/** Animated PNG with exact colours and exact delays: the bytes `flic export` writes. */
export function toApng(bytes: FlicBytes, options?: ApngOptions): Promise<Blob>;
/** WebM video through the browser's WebCodecs encoder. */
export function toWebm(bytes: FlicBytes, options?: WebmOptions): Promise<Blob>;

export type WebmSupport = { supported: true; quantizer: boolean } | { supported: false; reason: string };
/** Whether this browser can make WebM video with the codec, and if not, why. */
export function webmSupport(codec?: VideoCodec, width?: number, height?: number): Promise<WebmSupport>;

/** Seconds num / den as mm:ss.cc (h:mm:ss.cc from an hour). */
export function formatTime(num: number, den: number): string;

/** Where the decoder, the converters' worker and their module are found; set before the first file to move them. */
export const urls: { wasm: string; worker: string; convert: string };

export type SaveFormat = 'gif' | 'apng' | 'webm-vp9' | 'webm-av1';

export interface FlicPlayerEventMap extends HTMLElementEventMap {
  'flic-load': CustomEvent<{ name: string; info: FlicInfo }>;
  'flic-error': CustomEvent<{ message: string }>;
  'flic-end': CustomEvent<{ name: string }>;
  'flic-saved': CustomEvent<{ name: string; format: SaveFormat; blob: Blob }>;
}

/** The names of the element's events. */
export const events: {
  readonly load: 'flic-load';
  readonly error: 'flic-error';
  readonly end: 'flic-end';
  readonly saved: 'flic-saved';
};

/** <flic-player src="movie.flc">. */
export class FlicPlayer extends HTMLElement {
  src: string;
  readonly canvas: HTMLCanvasElement;
  readonly info: FlicInfo | null;
  readonly name: string;
  /** Index of the frame on the canvas, -1 before the first. */
  readonly frame: number;
  readonly frames: number;
  readonly paused: boolean;
  readonly loop: boolean;
  readonly speed: number;
  /** The scale the picture is shown at (a whole number whenever it fits). */
  readonly scale: number;
  /** Seconds. */
  readonly currentTime: number;
  readonly duration: number;
  readonly error: string;
  readonly notes?: FlicNote[];
  readonly damaged?: boolean;
  load(bytes: Uint8Array, name?: string): Promise<boolean>;
  loadUrl(url: string): Promise<boolean>;
  loadFile(file: File): Promise<boolean>;
  play(): void;
  pause(): void;
  toggle(): void;
  step(n: 1 | -1): void;
  seek(index: number): void;
  seekSeconds(seconds: number): void;
  setSpeed(speed: number): void;
  setLoop(on: boolean): void;
  toggleFullscreen(): void;
  /** Fits the picture to the space again (it does so itself when the window changes). */
  fit(): void;
  saveFrame(): void;
  /** Converts on this machine and downloads; resolves to the file, or null when it failed. */
  saveAs(format?: SaveFormat): Promise<Blob | null>;
  showError(text: string): void;
  bench(ms?: number): Promise<{ frames: number; ms: number; fps: number }>;
  addEventListener<K extends keyof FlicPlayerEventMap>(
    type: K,
    listener: (this: FlicPlayer, ev: FlicPlayerEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject,
    options?: boolean | AddEventListenerOptions,
  ): void;
}

/** Defines the element under another name (the module defines flic-player itself). */
export function defineFlicPlayer(name?: string): void;

declare global {
  interface HTMLElementTagNameMap {
    'flic-player': FlicPlayer;
  }
}
