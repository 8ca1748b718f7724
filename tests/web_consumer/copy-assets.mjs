// esbuild bundles the module but not the files it finds through
// import.meta.url: the decoder, the converters' worker and their module go
// beside the bundle, as the package's README says.
import { copyFileSync, mkdirSync } from 'node:fs';

mkdirSync('out', { recursive: true });
for (const f of ['flic-player.wasm', 'flic-convert.js', 'flic-convert.wasm']) {
  copyFileSync(new URL(`./node_modules/flic-player/dist/${f}`, import.meta.url), `out/${f}`);
}
copyFileSync('index.html', 'out/index.html');
