#!/usr/bin/env python3
"""The tool's animated exports as a browser shows them: GIF, animated PNG
and WebP of a palette animation (the sample title) and of one whose
palette changes (the demo), decoded frame by frame by headless Chromium's
own image decoder (ImageDecoder, which composes each frame over the ones
before as the page would show it), each frame held against the tool's PNG
picture of the same frame, decoded by the same browser.

This is what the see-through colours, the frames drawn over the ones
before and the cropped regions must come to in a real viewer.

Usage: e2e_browser_exports.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from browser import Browser, Checks, find_chromium, on_signals, script_errors  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>exports</title>
<script>
// The RGBA of every frame of an image file, as the browser composes it.
async function frames(url, type) {
  const data = await (await fetch(url)).arrayBuffer();
  const dec = new ImageDecoder({data, type, colorSpaceConversion: 'none'});
  await dec.tracks.ready;
  const n = dec.tracks.selectedTrack.frameCount, out = [];
  for (let i = 0; i < n; i++) {
    const {image} = await dec.decode({frameIndex: i});
    const c = new OffscreenCanvas(image.displayWidth, image.displayHeight);
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    out.push(g.getImageData(0, 0, c.width, c.height).data);
    image.close();
  }
  return out;
}
// How the animation's frames differ from the pictures: the frames that
// do, and the count of each.
async function compare(url, type, pictures) {
  const got = await frames(url, type), bad = [];
  for (let i = 0; i < pictures.length; i++) {
    const want = (await frames(pictures[i], 'image/png'))[0];
    const g = got[i];
    let same = g && g.length === want.length;
    for (let k = 0; same && k < want.length; k++) same = g[k] === want[k];
    if (!same) bad.push(i + 1);
  }
  return JSON.stringify({frames: got.length, bad});
}
</script>"""


def main():
    build = sys.argv[1]
    flic = os.path.join(build, 'tools', 'flic')
    if not find_chromium():
        print('e2e_browser_exports: skipped, chromium is not installed (scripts/deps web installs it)')
        return 0
    on_signals()
    tmp = tempfile.mkdtemp(prefix='flic-browser-exports-')
    site = os.path.join(tmp, 'site')
    os.makedirs(site)
    checks = Checks()
    browser = None
    try:
        run = lambda *a: subprocess.run([flic, *a], check=True, stdout=subprocess.DEVNULL)  # noqa: E731
        run('bench', '-q', '--sample', os.path.join(tmp, 'title.flc'))
        run('demo', '-q', os.path.join(tmp, 'demo.flc'))
        # The title's first 60 frames (one palette, small changes) and the
        # demo's (its palette changes, so its animated PNG is RGB).
        cases = []
        for name in ('title', 'demo'):
            src = os.path.join(tmp, name + '.flc')
            run('export', '-q', '--frames', '1-60', src, os.path.join(site, name))
            for kind, mime in (('gif', 'image/gif'), ('apng', 'image/png'), ('webp', 'image/webp')):
                run('export', '-q', '--frames', '1-60', src, os.path.join(site, f'{name}.{kind}'))
                cases.append((f'{name}.{kind}', mime, [f'{name}/{i:05d}.png' for i in range(1, 61)]))
        browser = Browser(site, tmp)
        dt = browser.dt
        with open(os.path.join(site, 'index.html'), 'w') as f:
            f.write(PAGE)
        dt.navigate(browser.base + '/index.html', "typeof compare === 'function'")
        has = dt.ev("typeof ImageDecoder === 'function'")
        if not checks.check(has, 'the browser has ImageDecoder'):
            return 1
        for url, mime, pictures in cases:
            expression = f'compare({json.dumps(url)}, {json.dumps(mime)}, {json.dumps(pictures)})'
            r = dt.call('Runtime.evaluate', expression=expression, awaitPromise=True, returnByValue=True)
            value = r.get('result', {}).get('value')
            if not checks.check(value is not None, f'{url}: the browser decodes it ({r.get("exceptionDetails", "")})'):
                continue
            res = json.loads(value)
            checks.check(res['frames'] == 60, f'{url}: 60 frames ({res["frames"]})')
            bad = res['bad'][:10]
            checks.check(not bad, f'{url}: every frame as the browser shows it is the picture (differing: {bad})')
        checks.check(not script_errors(dt), 'no script errors')
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.finish('e2e_browser_exports')


if __name__ == '__main__':
    sys.exit(main())
