#!/usr/bin/env python3
"""The web player in a real browser: headless Chromium, driven through its
DevTools protocol, plays animations made by our own encoder from a local
static server, and the canvas is held against the library's own frames
(tests/web_frames.c decodes them through flic_decoder_*).

Usage: e2e_web.py BUILD_DIR SOURCE_DIR

Checks: frames reached by stepping (keys and buttons) and by seeking (the
slider, Right, Home) equal the library's frames for 320 x 200 and 640 x 480,
FLI and FLC; playback keeps the file's schedule, each frame's deadline the
one before plus the file's delay (half of it after the speed keys), and no
frame goes up before its deadline; pause holds the picture; a cut file
plays its readable frames and says what is wrong; a file that is not a FLIC gives a message and
good files dropped afterwards play (n and p go from one to the other);
another origin in ?src is refused; the element alone on a plain page plays
and goes fullscreen at a whole scale; ?bench reports frames per second.

Set FLIC_WEB_SHOTS to a folder to keep screenshots of the page.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'support'))
from pngfile import read_png_rgba, write_png  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import (  # noqa: E402
    Browser,
    Checks,
    allow_downloads,
    find_chromium,
    on_signals,
    script_errors,
    wait_download,
)

# ---- test animations -------------------------------------------------------


def make_frames(folder, w, h, count):
    """Palette PNGs: a striped background with boxes that move and a palette
    that changes half-way, so deltas, runs and palette chunks all occur."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(count):
        pal = bytearray()
        for i in range(256):
            j = (i + (40 if k >= count // 2 else 0)) % 256
            pal += bytes([(j * 7) & 255, (j * 3 + 60) & 255, (255 - j) & 255])
        row_bg = bytes((x // 8) % 16 for x in range(w))
        pix = bytearray(row_bg * h)
        for y in range(0, h, 37):
            pix[y * w : (y + 1) * w] = bytes([17]) * w
        for b in range(4):
            bx = (b * w // 5 + k * (7 + 3 * b)) % (w - 60)
            by = (b * h // 5 + k * (5 + 2 * b)) % (h - 40)
            colour = 32 + 40 * b + k
            for y in range(by, by + 40):
                pix[y * w + bx : y * w + bx + 60] = bytes([colour]) * 60
        # a patch of noise-like pixels, changed every frame
        for y in range(h // 2, h // 2 + 16):
            pix[y * w : y * w + 64] = bytes(((x * 31 + y * 17 + k * 13) * 7) & 255 for x in range(64))
        path = os.path.join(folder, f'{k:03d}.png')
        write_png(path, w, h, pix, 3, pal, level=1)
        paths.append(path)
    return paths


def clock(num, den):
    """num / den seconds as the page shows them: mm:ss.cc, truncated."""
    cs = num * 100 // den
    return f'{cs // 6000:02d}:{cs // 100 % 60:02d}.{cs % 100:02d}'


def run(cmd, ok=(0,)):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode not in ok:
        raise RuntimeError(f'{" ".join(cmd)}: status {r.returncode}\n{r.stdout}')
    return r.stdout


# ---- the checks ------------------------------------------------------------

REF = '.rgba'  # the reference frames' file names: 00001.rgba, ...

P = "document.querySelector('flic-player')"
GRAB = f"""{P}.canvas && (() => {{
  const p = {P}, c = p.canvas;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return [c.width, c.height, p.frame, btoa(s)];
}})()"""


class Run(Checks):
    def __init__(self, dt, base, shots):
        super().__init__()
        self.dt, self.base, self.shots = dt, base, shots

    def open(self, query):
        self.dt.navigate(f'{self.base}/index.html{query}', f"!!{P} && !!{P}.shadowRoot")

    def load(self, name, query=''):
        self.open(f'?src={name}{query}')
        self.dt.wait(f"{P}.name === {json.dumps(name)} && {P}.frame >= 0 || !!{P}.error")
        return self.dt.ev(f'{P}.info')

    def grab(self):
        w, h, frame, data = self.dt.ev(GRAB)
        return w, h, frame, base64.b64decode(data)

    def same_as(self, png, label):
        w, h, frame, rgba = self.grab()
        pw, ph, want = read_png_rgba(png)
        if (w, h) != (pw, ph):
            return self.check(False, f'{label}: canvas {w}x{h}, picture {pw}x{ph}')
        diff = sum(1 for i in range(0, len(want), 4) if rgba[i : i + 4] != want[i : i + 4]) if rgba != want else 0
        return self.check(
            diff == 0, f'{label}: canvas equals {os.path.basename(png)}' + (f' ({diff} pixels differ)' if diff else '')
        )

    def shot(self, name):
        if self.shots:
            r = self.dt.call('Page.captureScreenshot', format='png')
            with open(os.path.join(self.shots, name + '.png'), 'wb') as f:
                f.write(base64.b64decode(r['data']))

    def frames_by_step_and_seek(self, name, ref, count):
        """Reaches frames with the keys, the step buttons, the slider, Right
        and Home, and holds each against the library's frame."""
        dt = self.dt
        info = self.load(name)
        self.check(info and info['framesFound'] == count, f'{name}: {count} frames found')
        dt.key(' ')  # pause
        dt.wait(f'{P}.paused')
        dt.key('Home')
        dt.wait(f'{P}.frame === 0')
        self.same_as(f'{ref}/00001{REF}', f'{name}: Home, frame 1')
        for _ in range(3):
            dt.key('.')
        dt.wait(f'{P}.frame === 3')
        self.same_as(f'{ref}/00004{REF}', f'{name}: three steps with ".", frame 4')
        dt.key(',')
        dt.wait(f'{P}.frame === 2')
        self.same_as(f'{ref}/00003{REF}', f'{name}: a step back with ",", frame 3')
        dt.ev(f"{P}.shadowRoot.querySelector('[data-do=step]').click()")
        dt.wait(f'{P}.frame === 3')
        self.same_as(f'{ref}/00004{REF}', f'{name}: the step button, frame 4')
        k = count - 2
        dt.ev(
            f"(() => {{ const s = {P}.shadowRoot.querySelector('input[type=range]');"
            f" s.value = {k}; s.dispatchEvent(new Event('input')); }})()"
        )
        dt.wait(f'{P}.frame === {k}')
        self.same_as(f'{ref}/{k + 1:05d}{REF}', f'{name}: the slider, frame {k + 1}')
        # The time shown is the frame's exact start, truncated to the hundredth.
        num, den = info['delayNum'], info['delayDen']
        want = f'{clock(k * num, den)} / {clock(count * num, den)} · frame {k + 1} / {count}'
        shown = dt.ev(f"{P}.shadowRoot.querySelector('.time').textContent")
        self.check(shown == want, f'{name}: the slider at frame {k + 1} shows "{shown}" (want "{want}")')
        dt.key('Home')
        dt.wait(f'{P}.frame === 0')
        delay = info['delayMs']
        n = max(1, round(1000 / delay))
        dt.key('ArrowRight')
        want = min(n, count - 1)
        dt.wait(f'{P}.frame === {want}')
        self.same_as(f'{ref}/{want + 1:05d}{REF}', f'{name}: Right (one second), frame {want + 1}')
        return info

    def pace(self, name, keys='', speed=1, frames=15, tries=10):
        """The schedule of playback, after the speed keys `keys`, which
        should make it `speed` times the file's: each frame's deadline is the
        one before plus the file's delay over the speed, so over a stretch of
        frames the deadline moves on by exactly their count times that,
        however fast the machine is (a late frame is shown late, and the next
        deadline still counts from its own); and no frame goes up before its
        deadline. Only after a stall of over a second does the element count
        from then instead, moving the deadline on by over a second more than
        the frames: a stretch with such a stall is tried again."""
        dt = self.dt
        info = self.load(name)
        dt.wait(f'!{P}.paused')
        for k in keys:
            dt.key(k)
        step = Fraction(info['delayNum'] * 1000, info['delayDen']) / speed  # ms a frame
        state = f'[{P}.shown, {P}._shownAt, performance.now(), {P}.paused, {P}.speed]'
        what = f'{name}{" after " + repr(keys) if keys else ""}'
        stalls = 0
        for _ in range(tries):
            n0, at0, _now, _, _ = dt.ev(state)
            dt.wait(f'{P}.shown >= {n0 + frames} || {P}.paused')
            n1, at1, now1, paused, got_speed = dt.ev(state)
            n = n1 - n0
            moved, want = at1 - at0, float(n * step)
            if moved - want > 1000 and not paused:
                stalls += 1
                continue
            break
        exact = not paused and n >= frames and abs(moved - want) < 1e-6
        self.check(
            exact,
            f'{what}: the deadline moved on {moved:.6f} ms over {n} frames, '
            f'{n} x {float(step):.4f} ms ({info["delayNum"]}/{info["delayDen"]} s / {speed}) '
            f'is {want:.6f}'
            + (f'; speed {got_speed}' if got_speed != speed else '')
            + (' (paused)' if paused else '')
            + (f'; {stalls} stretch{"es" if stalls > 1 else ""} with a stall tried again' if stalls else ''),
        )
        # A timer can fire up to a millisecond before its fractional wait.
        self.check(
            at1 <= now1 + 2,
            f'{what}: the frame on the canvas went up no sooner than its deadline '
            f'(deadline {at1:.3f} ms, the page\'s clock {now1:.3f} ms)',
        )
        return info

    def page_controls(self):
        """Fit to the window at two sizes and in one too small, pause by a
        click on the picture, a tap and a swipe, and the controls fading
        while it plays."""
        dt = self.dt
        for name, (ww, wh) in (('demo.flc', (1280, 900)), ('demo.flc', (760, 560)), ('big.flc', (480, 400))):
            dt.call('Emulation.setDeviceMetricsOverride', width=ww, height=wh, deviceScaleFactor=1, mobile=False)
            self.load(name)
            dt.ev(f'{P}.pause()')
            _, s, fits, more, iw, ih, rendering = _fits(dt, 'big' in name)
            self.shot(f'fit-{name}-{iw}x{ih}')
            whole = s == int(s) and s >= 1
            self.check(
                fits and ((whole and more) or (not whole and s < 1 and 'big' in name)),
                f'{name} in a {iw} x {ih} window: scale {s:.3g}'
                + (', the largest whole one that fits' if whole else ', below 1 as it must be')
                + ('' if fits else ', but it does not fit')
                + ('' if more else ', but one more would fit'),
            )
            self.check(rendering in ('pixelated', 'crisp-edges'), f'{name}: pixels not smoothed ({rendering})')
        dt.call('Emulation.clearDeviceMetricsOverride')
        self.load('demo.flc')
        box = dt.ev(
            f'(() => {{ const r = {P}.canvas.getBoundingClientRect();'
            ' return [r.x + r.width / 2, r.y + r.height / 3]; })()'
        )
        x, y = box
        for kind in ('mousePressed', 'mouseReleased'):
            dt.call('Input.dispatchMouseEvent', type=kind, x=x, y=y, button='left', clickCount=1)
        self.check(dt.wait(f'{P}.paused'), 'a click on the picture pauses')
        for kind in ('mousePressed', 'mouseReleased'):
            dt.call('Input.dispatchMouseEvent', type=kind, x=x, y=y, button='left', clickCount=1)
        self.check(dt.wait(f'!{P}.paused'), 'a second click plays again')
        # Touch: a tap while the controls show pauses; a swipe to the left steps on.
        # A tap on a faded picture only brings the controls back: should they
        # have faded before the tap came (they do after 2.5 s of playing), it
        # must not pause, and the next tap, while they show, pauses. Whether
        # they showed is seen in the page as the tap comes.
        dt.ev(
            f"""(() => {{ const stage = {P}.shadowRoot.querySelector('.stage');
          window.e2eTaps = [];
          stage.addEventListener('pointerup', (e) => {{
            if (e.pointerType === 'touch') window.e2eTaps.push(stage.classList.contains('idle'));
          }}, true); }})()"""
        )
        faded = 0
        for n in range(5):
            dt.call('Input.dispatchTouchEvent', type='touchStart', touchPoints=[{'x': x, 'y': y}])
            dt.call('Input.dispatchTouchEvent', type='touchEnd', touchPoints=[])
            idle, paused = dt.wait(f'window.e2eTaps.length > {n} && [window.e2eTaps[{n}], {P}.paused]')
            if not idle or paused:
                break
            faded += 1
        self.check(
            not idle and paused,
            f'a tap {"pauses" if paused else "does not pause"}'
            + (f' (after {faded} on the faded picture that only brought the controls back)' if faded else '')
            + (' on the faded picture' if idle else ''),
        )
        k = dt.ev(f'{P}.frame')
        dt.call('Input.dispatchTouchEvent', type='touchStart', touchPoints=[{'x': x + 60, 'y': y}])
        for step in range(1, 7):
            dt.call('Input.dispatchTouchEvent', type='touchMove', touchPoints=[{'x': x + 60 - 20 * step, 'y': y}])
        dt.call('Input.dispatchTouchEvent', type='touchEnd', touchPoints=[])
        self.check(dt.wait(f'{P}.frame === {(k + 1) % 160}'), f'a swipe to the left: frame {k + 1} to {k + 2}')
        # Playing with the pointer still: the controls fade, and come back when it moves.
        dt.ev(f'{P}.play()')
        faded, opacity = dt.until(
            f"[{P}.shadowRoot.querySelector('.stage').classList.contains('idle') &&"
            f" getComputedStyle({P}.shadowRoot.querySelector('.bar')).opacity === '0',"
            f" getComputedStyle({P}.shadowRoot.querySelector('.bar')).opacity]"
        )
        dt.call('Input.dispatchMouseEvent', type='mouseMoved', x=x + 5, y=y + 5)
        back = dt.wait(f"!{P}.shadowRoot.querySelector('.stage').classList.contains('idle')")
        self.check(
            faded and back, f'while playing the controls fade (opacity {opacity}) and return when the pointer moves'
        )
        self.shot('controls')


def _fits(dt, big):
    """The scale, and whether the player fits the window at it while one
    step more would not (width of the player or height of the window); the
    first item says whether that is as it must be (waited for while the
    page lays itself out)."""
    return dt.until(
        f"""(() => {{
      const p = {P}, c = p.canvas, r = p.getBoundingClientRect(), cr = c.getBoundingClientRect();
      const s = p.scale, shape = c.width === 320 && c.height === 200 ? 1.2 : 1;
      const fits = cr.right <= innerWidth && r.bottom <= innerHeight + 1 && Math.abs(cr.width - c.width * s) < 0.5;
      const more = c.width * (s + 1) > r.width || r.bottom + c.height * shape > innerHeight;
      const whole = s === Math.floor(s) && s >= 1;
      const ok = fits && ((whole && more) || (!whole && s < 1 && {json.dumps(big)}));
      return [ok, s, fits, more, innerWidth, innerHeight, getComputedStyle(c).imageRendering];
    }})()"""
    )


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    flic = os.path.join(build, 'tools', 'flic')
    if not os.access(flic, os.X_OK):
        print(f'e2e_web: {flic} is missing')
        return 1
    # Like the other end-to-end tests: a missing program makes it a skip
    # (ctest counts it so); `make test` installs both first.
    chromium = find_chromium()
    for program, found in (('emcc', shutil.which('emcc')), ('chromium', chromium)):
        if not found:
            print(f'e2e_web: skipped, {program} is not installed (scripts/deps web installs it)')
            return 0
    web = os.path.join(build, 'web-e2e')  # its own, so the web tests can run at once
    r = subprocess.run(['sh', os.path.join(src, 'web', 'build.sh'), web])
    if r.returncode != 0:
        print('e2e_web: the web build failed')
        return 1

    tmp = tempfile.mkdtemp(prefix='e2e_web.')
    procs = []
    shots = os.environ.get('FLIC_WEB_SHOTS')
    try:
        site = os.path.join(tmp, 'site')
        os.makedirs(site)
        for f in ('index.html', 'flic-player.js', 'flic-player.mjs', 'flic-convert.js', 'flic-player.wasm'):
            shutil.copy(os.path.join(web, f), site)

        # Animations from our own encoder.
        run([flic, 'demo', f'{site}/demo.flc'])
        run([flic, 'demo', '--fli', f'{site}/demo.fli'])
        big = make_frames(f'{tmp}/big', 640, 480, 12)
        run([flic, 'encode', '--delay', '40', '-o', f'{site}/big.flc'] + big)
        run([flic, 'encode', '--fli', '--delay', '57', '-o', f'{site}/big.fli'] + big)
        with open(f'{site}/big.flc', 'rb') as f:
            whole = f.read()
        # Cut in the middle of frame 7: six whole frames are left.
        at = struct.unpack('<I', whole[80:84])[0] or 128
        for _ in range(6):
            at += struct.unpack('<I', whole[at : at + 4])[0]
        cut = at + struct.unpack('<I', whole[at : at + 4])[0] // 2
        with open(f'{site}/cut.flc', 'wb') as f:
            f.write(whole[:cut])
        with open(f'{site}/notes.txt', 'w') as f:
            f.write('These are not the frames you are looking for.\n' * 20)
        # The library's own frames: what the page must show.
        helper = os.path.join(build, 'tests', 'flic_web_frames')
        refs = {}
        for name in ('demo.flc', 'demo.fli', 'big.flc', 'big.fli', 'cut.flc'):
            refs[name] = f'{tmp}/ref-{name}'
            os.makedirs(refs[name])
            run([helper, f'{site}/{name}', refs[name]])

        browser = Browser(site, tmp)
        procs.append(browser)
        dt, base, port = browser.dt, browser.base, browser.port
        t = Run(dt, base, shots)

        # Frames against the library's, in all four kinds.
        for name, count in (('demo.flc', 160), ('demo.fli', 160), ('big.flc', 12), ('big.fli', 12)):
            t.frames_by_step_and_seek(name, refs[name], count)
            if name == 'big.flc':
                t.shot('big-paused')

        # The pace, and pause holding the picture.
        t.pace('big.flc')
        t.pace('big.flc', '++0+-+', 2)
        info = t.pace('demo.fli')
        dt.key(' ')
        dt.wait(f'{P}.paused')
        a, shown = t.grab(), dt.ev(f'{P}.shown')
        # Ten frames' time on the page's clock, with nothing due to happen.
        held = 10 * info['delayNum'] * 1000 / info['delayDen']
        dt.ev(f'new Promise((ok) => setTimeout(ok, {held}))')
        b, shown_after = t.grab(), dt.ev(f'{P}.shown')
        t.check(
            a[2] == b[2] and a[3] == b[3] and shown == shown_after,
            f'pause holds frame {a[2] + 1} and its picture for ten frames\' time ({held:.0f} ms)',
        )
        t.shot('demo-paused')

        # A cut file: its readable frames and a message.
        info = t.load('cut.flc')
        found = info['framesFound']
        t.check(found in (6, 7) and info['frames'] == 12, f'cut.flc: {found} of 12 frames readable')
        dt.key(' ')
        dt.wait(f'{P}.paused')
        msg = dt.ev(f"{P}.shadowRoot.querySelector('.message').textContent")
        t.check('damaged' in msg, f'cut.flc: the message says so: "{msg}"')
        for k in range(found):
            dt.ev(f'{P}.seek({k})')
            dt.wait(f'{P}.frame === {k}')
            # Whole frames as in the intact file; the cut one as the library
            # decodes it from the cut file.
            ref = f'{refs["big.flc" if k < 6 else "cut.flc"]}/{k + 1:05d}{REF}'
            t.same_as(ref, f'cut.flc: frame {k + 1}')
        t.shot('cut')

        # Not a FLIC file through the picker, then a good one dropped.
        t.open('')
        # The input as an object of the page (no node ids of the DOM agent,
        # which a document's late changes can take away).
        picker = dt.call('Runtime.evaluate', expression="document.getElementById('file')")['result']
        dt.call('DOM.setFileInputFiles', objectId=picker['objectId'], files=[f'{site}/notes.txt'])
        err = dt.wait(f'{P}.error')
        shown = dt.ev(f"{P}.shadowRoot.querySelector('.message').textContent")
        t.check('not a FLIC' in err and err == shown, f'notes.txt: the message "{shown}"')
        t.shot('not-flic')
        dt.ev(
            "(async () => { const dt = new DataTransfer();"
            " for (const n of ['demo.flc', 'big.fli'])"
            "   dt.items.add(new File([await (await fetch(n)).blob()], n));"
            " document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true,"
            " cancelable: true})); })()"
        )
        dt.wait(f"{P}.name === 'demo.flc' && {P}.shown > 3 && !{P}.error")
        t.check(
            dt.ev(f"{P}.shadowRoot.querySelector('.message').textContent") == '',
            'demo.flc and big.fli dropped after it: the first plays, message gone',
        )
        dt.key(' ')
        dt.wait(f'{P}.paused')
        k = dt.ev(f'{P}.frame')
        t.same_as(f'{refs["demo.flc"]}/{k + 1:05d}{REF}', f'demo.flc dropped: frame {k + 1}')
        dt.key('n')
        dt.wait(f"{P}.name === 'big.fli' && {P}.frame >= 0")
        dt.key('p')
        t.check(
            dt.wait(f"{P}.name === 'demo.flc' && {P}.frame >= 0 && {P}.name"),
            '"n" goes to big.fli, "p" back to demo.flc',
        )

        # Another origin is refused.
        t.open(f'?src=http://127.0.0.2:{port}/demo.flc')
        err = dt.wait(f'{P}.error')
        t.check('refused' in err, f'another origin in ?src: "{err}"')

        # The benchmark.
        t.load('big.flc', '&bench')
        fps = dt.wait("document.getElementById('bench').dataset.fps")
        line = dt.ev("document.getElementById('bench').textContent")
        t.check(float(fps) > 0, f'?bench: {line}')

        t.page_controls()

        # Without looping, playback ends on the last frame.
        t.load('big.flc')
        dt.key('l')
        dt.wait(f'{P}.paused')
        t.check(dt.ev(f'[{P}.loop, {P}.frame]') == [False, 11], 'big.flc with "l": stops at frame 12')
        t.same_as(f'{refs["big.flc"]}/00012{REF}', 'big.flc once: the last frame stays')

        # "Save frame" downloads the picture on the canvas.
        downloads = os.path.join(tmp, 'downloads')
        os.makedirs(downloads)
        allow_downloads(dt, downloads)
        dt.ev(f"{P}.shadowRoot.querySelector('[data-do=save]').click()")
        saved = wait_download(dt, 'big-00012.png')
        if t.check(saved, f'Save frame writes big-00012.png ({saved})'):
            t.check(
                read_png_rgba(saved) == read_png_rgba(f'{refs["big.flc"]}/00012{REF}'), 'the saved PNG holds frame 12'
            )

        # The element alone on a plain page: a script tag and the element.
        with open(f'{site}/plain.html', 'w') as f:
            f.write(
                '<!doctype html><title>plain</title>\n<p>An animation:</p>\n'
                '<script src="flic-player.js"></script>\n'
                '<flic-player src="demo.fli"></flic-player>\n'
            )
        dt.navigate(f'{base}/plain.html', f"!!{P} && {P}.shown > 5")
        dt.ev(f'{P}.pause()')
        k = dt.ev(f'{P}.frame')
        t.same_as(f'{refs["demo.fli"]}/{k + 1:05d}{REF}', f'plain page: demo.fli plays, frame {k + 1}')
        t.shot('plain')
        # Its keys when it has the focus: f fills the screen at a whole scale.
        # The element fits itself when the fullscreen change reaches it (and
        # again on a resize of the window): counted from here, after its own.
        dt.ev(f"window.e2eFull = 0; {P}.addEventListener('fullscreenchange', () => window.e2eFull++)")
        dt.ev(f'{P}.focus()')
        dt.key('f')
        dt.wait(f'window.e2eFull >= 1 && document.fullscreenElement === {P}')
        ok, scale, css_w, css_h, win_w, win_h = dt.until(
            f"""(() => {{
          const s = {P}.scale, w = parseFloat({P}.canvas.style.width), h = parseFloat({P}.canvas.style.height);
          const ok = s === Math.floor(s) && w === 320 * s && h === 240 * s && w <= innerWidth && h <= innerHeight
            && (320 * (s + 1) > innerWidth || 240 * (s + 1) > innerHeight);
          return [ok, s, w, h, innerWidth, innerHeight];
        }})()"""
        )
        t.check(ok, f'f: fullscreen, 320 x 200 at {scale} x 4:3 ({css_w:.0f} x {css_h:.0f} in {win_w} x {win_h})')
        dt.key('f')
        dt.wait('!document.fullscreenElement')

        errors = script_errors(dt)
        t.check(not errors, 'no script errors' + (f': {errors[0]["params"]["exceptionDetails"]}' if errors else ''))
        return t.finish('e2e_web')
    finally:
        for b in procs:
            b.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    on_signals()
    sys.exit(main())
