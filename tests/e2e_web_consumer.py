#!/usr/bin/env python3
"""The npm package as a web developer uses it: tests/web_consumer, a small
project with esbuild and TypeScript pinned by its lock file, installs the
tarball that web/build.sh packed, type-checks its page against the
package's declarations (and sees misuse refused), bundles it, and plays a
FLIC in headless Chromium, held against the library's own frames.

Usage: e2e_web_consumer.py BUILD_DIR SOURCE_DIR
"""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, 'support'))
from browser import Browser, Checks, on_signals, script_errors, web_build  # noqa: E402
from e2e_web import GRAB, run  # noqa: E402
from pngfile import read_png_rgba  # noqa: E402

P = "document.querySelector('flic-player')"
NPM = ['--no-audit', '--no-fund', '--loglevel=error']


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    flic, web = web_build('e2e_web_consumer', build, src)
    if not flic:
        return web
    tarball = glob.glob(os.path.join(web, 'flic-player-*.tgz'))
    if len(tarball) != 1:
        print(f'e2e_web_consumer: expected one packed tarball in {web}, found {tarball}')
        return 1

    tmp = tempfile.mkdtemp(prefix='e2e_web_consumer.')
    browser = None
    checks = Checks()
    check = checks.check

    try:
        proj = os.path.join(tmp, 'proj')
        shutil.copytree(os.path.join(here, 'web_consumer'), proj, ignore=shutil.ignore_patterns('node_modules', 'out'))
        # The project's own packages exactly as locked, then the tarball.
        subprocess.run(['npm', 'ci', '--prefer-offline'] + NPM, cwd=proj, check=True)
        subprocess.run(['npm', 'install', '--no-save', '--prefer-offline'] + NPM + [tarball[0]], cwd=proj, check=True)
        installed = os.path.join(proj, 'node_modules', 'flic-player')
        with open(os.path.join(installed, 'package.json')) as f:
            version = json.load(f)['version']
        with open(os.path.join(src, 'libflic', 'libflic.h')) as f:
            release = re.search(r'^#define FLIC_VERSION_STRING "(.*)"$', f.read(), re.M).group(1)
        check(version == release, f'the package is version {version}, the library header\'s {release}')
        check(
            os.path.basename(tarball[0]) == f'flic-player-{version}.tgz'
            and sorted(os.listdir(os.path.join(installed, 'dist')))
            == [
                'flic-convert.js',
                'flic-convert.wasm',
                'flic-player.d.ts',
                'flic-player.js',
                'flic-player.mjs',
                'flic-player.wasm',
            ],
            f'npm installed the tarball: flic-player {version}: module, classic script, worker, .wasm files, types',
        )

        tsc = os.path.join(proj, 'node_modules', '.bin', 'tsc')
        r = subprocess.run([tsc, '--noEmit', '-p', '.'], cwd=proj, capture_output=True, text=True)
        check(
            r.returncode == 0,
            'tsc --noEmit: the page type-checks against the package'
            + (f'\n{r.stdout}{r.stderr}' if r.returncode else ''),
        )
        r = subprocess.run(
            [
                tsc,
                '--noEmit',
                '--strict',
                '--target',
                'es2020',
                '--module',
                'esnext',
                '--moduleResolution',
                'bundler',
                '--lib',
                'es2020,dom',
                'wrong.ts',
            ],
            cwd=proj,
            capture_output=True,
            text=True,
        )
        lines = sorted(
            {int(line.split('(')[1].split(',')[0]) for line in r.stdout.splitlines() if line.startswith('wrong.ts(')}
        )
        check(
            r.returncode != 0 and lines == [7, 8, 9],
            f'tsc refuses the misuse in wrong.ts on lines {lines} (want 7, 8, 9)',
        )

        subprocess.run(['npm', 'run', '--silent', 'build'], cwd=proj, check=True)
        out = os.path.join(proj, 'out')
        run([flic, 'demo', os.path.join(out, 'demo.flc')])
        ref = os.path.join(tmp, 'ref')
        os.makedirs(ref)
        helper = os.path.join(build, 'tests', 'flic_web_frames')
        run([helper, os.path.join(out, 'demo.flc'), ref])

        browser = Browser(out, tmp)
        dt = browser.dt
        dt.navigate(f'{browser.base}/index.html', '!!window.consumer && !!window.consumer.seen.info')
        dt.wait(f'{P}.paused && {P}.frame === 0')
        info = dt.ev('window.consumer.seen.info')
        check(
            info['width'] == 320 and info['framesFound'] == 160 and dt.ev('window.consumer.isPlayer'),
            f'the bundled page plays demo.flc: {info["width"]} x {info["height"]}, {info["framesFound"]} frames',
        )
        w, h, _, data = dt.ev(GRAB)
        check(
            base64.b64decode(data) == read_png_rgba(os.path.join(ref, '00001.rgba'))[2],
            'its canvas equals the library\'s frame 1',
        )
        dt.ev(f'{P}.seek(99)')
        dt.wait(f'{P}.frame === 99')
        w, h, _, data = dt.ev(GRAB)
        check(
            base64.b64decode(data) == read_png_rgba(os.path.join(ref, '00100.rgba'))[2],
            'seek(99): the canvas equals the library\'s frame 100',
        )
        frames = dt.ev('window.consumer.decodeFirst()')
        seen = dt.ev('window.consumer.seen')
        check(
            frames == 160 and seen['first'] == 4 and seen['gif'] > 0,
            f'decode() gives {frames} frames of RGBA; toGif() from the bundle: {seen["gif"]} bytes '
            f'(the worker found beside it); WebM here: {seen["webm"]}',
        )
        errors = script_errors(dt)
        check(not errors, 'no script errors' + (f': {errors[0]["params"]["exceptionDetails"]}' if errors else ''))
        return checks.finish('e2e_web_consumer')
    except subprocess.CalledProcessError as err:
        print(f'e2e_web_consumer: {" ".join(map(str, err.cmd))}: status {err.returncode}')
        return 1
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    on_signals()
    sys.exit(main())
