// flic-player.js, the classic script: <script src="flic-player.js"> and the
// element. The same API as the module, as window.FlicPlayer and
// window.flic; on the player's own page it also wires up the page.
import { setBase, urls } from './base.js';
import { FlicPlayer, defineFlicPlayer } from './element.js';
import { decode } from './decode.js';
import { toGif, toApng, toWebm, webmSupport } from './convert.js';
import { setUpPage } from './page.js';

// The .wasm lies beside this script (found by name when it was loaded in a
// way that has no currentScript).
const script = document.currentScript || document.querySelector('script[src*="flic-player.js"]');
setBase(script ? script.src : location.href);

window.FlicPlayer = FlicPlayer;
window.flic = { FlicPlayer, decode, toGif, toApng, toWebm, webmSupport, urls };
defineFlicPlayer();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUpPage);
else setUpPage();
