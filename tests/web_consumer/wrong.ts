// Misuse that the package's types must catch (the test expects tsc to fail
// on exactly these lines): a frame index as text, an unknown format, and an
// unknown option.
import { toWebm } from 'flic-player';

const player = document.createElement('flic-player');
player.seek('3');
player.saveAs('bmp');
toWebm(new Uint8Array(0), { codec: 'h264' });
