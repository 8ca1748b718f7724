#!/usr/bin/env python3
"""The page's GIF and animated PNG are the tool's: three animations
converted in Chromium (window.flic.toGif and toApng, the converters' worker
and flic-convert.wasm) and by `flic export` with the same options, the
bytes compared exactly.

Usage: e2e_web_same_bytes.py BUILD_DIR SOURCE_DIR

- demo.flc: the built-in demo, 320 x 200, with the page's defaults (loops
  for ever).
- short.flc: 97 x 61 (odd sides), 24 frames of 10 ms, shorter than GIF's
  hundredths, so frames are shown within the next; played once
  ({loop: false}, --loop 1).
- noring.fli: 200 x 120 FLI without a ring frame, 4/70 s a frame, each
  pixel made 3 x 3 ({scale: 3}, --scale 3).

And a file that is no animation is refused with the reason decode() gives.
"""
import json
import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, 'support'))
from browser import Browser, Checks, make_site, on_signals, script_errors, web_build  # noqa: E402
from e2e_web import make_frames, run  # noqa: E402
from e2e_web_convert import convert, drop_ring  # noqa: E402

# The formats: the page's function, flic export's extension and the type.
FORMATS = (('toGif', '.gif', 'image/gif'), ('toApng', '.apng', 'image/apng'))
# The files, the page's options and the same as flic export's.
CASES = (
    ('demo.flc', {}, []),
    ('short.flc', {'loop': False}, ['--loop', '1']),
    ('noring.fli', {'scale': 3}, ['--scale', '3']),
)


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    flic, web = web_build('e2e_web_same_bytes', build, src)
    if not flic:
        return web

    tmp = tempfile.mkdtemp(prefix='e2e_web_same_bytes.')
    browser = None
    try:
        site = make_site(web, tmp)
        run([flic, 'demo', f'{site}/demo.flc'])
        run([flic, 'encode', '--delay', '10', '-o', f'{site}/short.flc'] + make_frames(f'{tmp}/short', 97, 61, 24))
        run(
            [flic, 'encode', '--fli', '--delay', '57', '-o', f'{tmp}/ring.fli']
            + make_frames(f'{tmp}/small', 200, 120, 14)
        )
        drop_ring(f'{tmp}/ring.fli', f'{site}/noring.fli')
        with open(f'{site}/text.flc', 'wb') as f:
            f.write(b'not an animation, only words ' * 8)

        browser = Browser(site, tmp)
        dt = browser.dt
        t = Checks()
        dt.navigate(f'{browser.base}/index.html', '!!window.flic')
        for fn, ext, mime in FORMATS:
            for name, options, args in CASES:
                want_path = os.path.join(tmp, name + ext)
                run([flic, 'export', '-q'] + args + [f'{site}/{name}', want_path])
                with open(want_path, 'rb') as f:
                    want = f.read()
                got, kind, progress = convert(dt, fn, name, options)
                same = got == want
                where = (
                    ''
                    if same
                    else next(
                        (f' (first difference at byte {i})' for i, (a, b) in enumerate(zip(got, want)) if a != b),
                        ' (one ends early)',
                    )
                )
                t.check(
                    same and kind == mime,
                    f'{fn}({name}, {json.dumps(options)}) is {" ".join(["flic export"] + args)} to {ext}: '
                    f'{len(got)} and {len(want)} bytes, {kind}{where}',
                )
                t.check(
                    progress and progress[-1] == 1 and progress == sorted(progress),
                    f'{fn}({name}): progress reported {len(progress)} times, rising to '
                    f'{progress[-1] if progress else None}',
                )
        r = dt.ev(
            """(async () => {
          const b = new Uint8Array(await (await fetch('text.flc')).arrayBuffer());
          const why = async (p) => { try { await p; return null; } catch (err) { return String(err.message); } };
          return [await why(flic.toGif(b)), await why(flic.toApng(b)), await why(flic.decode(b))];
        })()"""
        )
        t.check(
            r[0] and r[0] == r[1] == r[2], f'text.flc: refused with the library\'s reason, as decode() says it ({r})'
        )

        errors = script_errors(dt)
        t.check(not errors, 'no script errors' + (f': {errors[0]["params"]["exceptionDetails"]}' if errors else ''))
        return t.finish('e2e_web_same_bytes')
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    on_signals()
    sys.exit(main())
