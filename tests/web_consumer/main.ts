// What a web developer writes: the import and one element.
import { FlicPlayer, decode, events, toGif, webmSupport, type FlicInfo } from 'flic-player';

const player = document.createElement('flic-player');
player.src = 'demo.flc';
document.body.append(player);

// The types at work: the event's detail, the element's own methods and
// decode()'s frames. The page records what it saw for the test.
const seen: { info?: FlicInfo; first?: number; gif?: number; webm?: boolean } = {};
player.addEventListener(events.load, (e) => {
  seen.info = e.detail.info;
  player.pause();
  player.seek(0);
});
(window as unknown as { consumer: unknown }).consumer = {
  seen,
  isPlayer: player instanceof FlicPlayer,
  async decodeFirst(): Promise<number> {
    const bytes = new Uint8Array(await (await fetch('demo.flc')).arrayBuffer());
    const { frames, info } = await decode(bytes);
    seen.first = frames[0].rgba.length / (info.width * info.height);
    const gif: Blob = await toGif(bytes, { onProgress: (done: number) => void done });
    seen.gif = gif.size;
    seen.webm = (await webmSupport('vp9')).supported;
    return frames.length;
  },
};
