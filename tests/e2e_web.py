#!/usr/bin/env python3
"""The web player in a real browser: headless Chromium, driven through its
DevTools protocol, plays animations made by our own encoder from a local
static server, and the canvas is held against the library's own frames
(tests/web_frames.c decodes them through flic_decoder_*).

Usage: e2e_web.py BUILD_DIR SOURCE_DIR

Checks: frames reached by stepping (keys and buttons) and by seeking (the
slider, Right, Home) equal the library's frames for 320 x 200 and 640 x 480,
FLI and FLC; playback keeps the file's pace within 10 %, and twice it after
the speed keys; pause holds the picture; a cut file plays its readable
frames and says what is wrong; a file that is not a FLIC gives a message and
good files dropped afterwards play (n and p go from one to the other);
another origin in ?src is refused; the element alone on a plain page plays
and goes fullscreen at a whole scale; ?bench reports frames per second.

Set FLIC_WEB_SHOTS to a folder to keep screenshots of the page.
"""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'support'))
from pngfile import png_chunk, read_png_rgba, write_indexed_png  # noqa: E402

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
            pix[y * w:(y + 1) * w] = bytes([17]) * w
        for b in range(4):
            bx = (b * w // 5 + k * (7 + 3 * b)) % (w - 60)
            by = (b * h // 5 + k * (5 + 2 * b)) % (h - 40)
            colour = 32 + 40 * b + k
            for y in range(by, by + 40):
                pix[y * w + bx:y * w + bx + 60] = bytes([colour]) * 60
        # a patch of noise-like pixels, changed every frame
        for y in range(h // 2, h // 2 + 16):
            pix[y * w:y * w + 64] = bytes(((x * 31 + y * 17 + k * 13) * 7) & 255 for x in range(64))
        path = os.path.join(folder, f'{k:03d}.png')
        write_indexed_png(path, w, h, bytes(pix), pal)
        paths.append(path)
    return paths


def run(cmd, ok=(0,)):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode not in ok:
        raise RuntimeError(f'{" ".join(cmd)}: status {r.returncode}\n{r.stdout}')
    return r.stdout


# ---- the DevTools protocol over a minimal WebSocket ------------------------


class DevTools:
    def __init__(self, ws_url, timeout=30):
        rest = ws_url.split('://', 1)[1]
        hostport, path = rest.split('/', 1)
        host, port = hostport.rsplit(':', 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f'GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n'
                           f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n'
                           'Sec-WebSocket-Version: 13\r\n\r\n').encode())
        head = b''
        while b'\r\n\r\n' not in head:
            got = self.sock.recv(4096)
            if not got:
                raise RuntimeError('DevTools closed the connection during the handshake')
            head += got
        status, self.buf = head.split(b'\r\n\r\n', 1)
        if b' 101 ' not in status.split(b'\r\n')[0]:
            raise RuntimeError(f'DevTools handshake refused: {status[:80]!r}')
        self.next_id = 0
        self.events = []

    def _read(self, n):
        while len(self.buf) < n:
            got = self.sock.recv(1 << 20)
            if not got:
                raise RuntimeError('DevTools connection closed')
            self.buf += got
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send_frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack('>H', n)
        else:
            head += bytes([0x80 | 127]) + struct.pack('>Q', n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def _message(self):
        data = b''
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7f
            if n == 126:
                n = struct.unpack('>H', self._read(2))[0]
            elif n == 127:
                n = struct.unpack('>Q', self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            op = b0 & 0x0f
            if op == 9:
                self._send_frame(10, payload)
                continue
            if op == 8:
                raise RuntimeError('DevTools closed the connection')
            if op in (0, 1, 2):
                data += payload
                if b0 & 0x80:
                    return json.loads(data)

    def call(self, method, **params):
        self.next_id += 1
        my = self.next_id
        self._send_frame(1, json.dumps({'id': my, 'method': method, 'params': params}).encode())
        while True:
            msg = self._message()
            if msg.get('id') == my:
                if 'error' in msg:
                    raise RuntimeError(f'{method}: {msg["error"]}')
                return msg.get('result', {})
            if 'method' in msg:
                self.events.append(msg)

    def ev(self, expr):
        r = self.call('Runtime.evaluate', expression=expr, awaitPromise=True, returnByValue=True)
        if 'exceptionDetails' in r:
            d = r['exceptionDetails']
            raise RuntimeError(f'{expr[:60]}: {d.get("exception", {}).get("description", d.get("text"))}')
        return r['result'].get('value')

    def wait(self, expr, timeout=10):
        end = time.time() + timeout
        while True:
            v = self.ev(expr)
            if v:
                return v
            if time.time() > end:
                raise RuntimeError(f'timed out waiting for: {expr}')
            time.sleep(0.05)

    def key(self, key, shift=False):
        codes = {' ': ('Space', 32), '.': ('Period', 190), ',': ('Comma', 188),
                 '+': ('Equal', 187), '-': ('Minus', 189), '0': ('Digit0', 48),
                 'Home': ('Home', 36), 'ArrowRight': ('ArrowRight', 39),
                 'ArrowLeft': ('ArrowLeft', 37), 'l': ('KeyL', 76), 'n': ('KeyN', 78),
                 'p': ('KeyP', 80), 'f': ('KeyF', 70)}
        code, vk = codes[key]
        common = dict(key=key, code=code, windowsVirtualKeyCode=vk, modifiers=8 if shift else 0)
        if len(key) == 1:
            self.call('Input.dispatchKeyEvent', type='keyDown', text=key, **common)
        else:
            self.call('Input.dispatchKeyEvent', type='rawKeyDown', **common)
        self.call('Input.dispatchKeyEvent', type='keyUp', **common)


# ---- the checks ------------------------------------------------------------

REF = '.rgba'  # the reference frames' file names: 00001.rgba, ...

P = "document.querySelector('flic-player')"
GRAB = P + """.canvas && (() => {
  const p = %s, c = p.canvas;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return [c.width, c.height, p.frame, btoa(s)];
})()""" % P


class Run:
    def __init__(self, dt, base, shots):
        self.dt, self.base, self.shots = dt, base, shots
        self.passed = self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
            print(f'ok: {what}')
        else:
            self.failed += 1
            print(f'FAIL: {what}')
        return ok

    def open(self, query):
        self.dt.call('Page.navigate', url=f'{self.base}/index.html{query}')
        self.dt.wait(f"document.readyState === 'complete' && !!{P} && !!{P}.shadowRoot")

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
        diff = sum(1 for i in range(0, len(want), 4) if rgba[i:i + 4] != want[i:i + 4]) \
            if rgba != want else 0
        return self.check(diff == 0, f'{label}: canvas equals {os.path.basename(png)}'
                          + (f' ({diff} pixels differ)' if diff else ''))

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
        dt.ev(f"(() => {{ const s = {P}.shadowRoot.querySelector('input[type=range]');"
              f" s.value = {k}; s.dispatchEvent(new Event('input')); }})()")
        dt.wait(f'{P}.frame === {k}')
        self.same_as(f'{ref}/{k + 1:05d}{REF}', f'{name}: the slider, frame {k + 1}')
        dt.key('Home')
        dt.wait(f'{P}.frame === 0')
        delay = info['delayMs']
        n = max(1, round(1000 / delay))
        dt.key('ArrowRight')
        want = min(n, count - 1)
        dt.wait(f'{P}.frame === {want}')
        self.same_as(f'{ref}/{want + 1:05d}{REF}', f'{name}: Right (one second), frame {want + 1}')
        return info

    def pace(self, name, seconds=2.0, keys='', speed=1):
        """Frames shown over a stretch of playback against the file's delay,
        after the speed keys `keys`, which should make it `speed` times."""
        dt = self.dt
        info = self.load(name)
        dt.wait(f'!{P}.paused')
        for k in keys:
            dt.key(k)
        time.sleep(0.3)
        t0, n0 = dt.ev(f'[performance.now(), {P}.shown]')
        time.sleep(seconds)
        t1, n1 = dt.ev(f'[performance.now(), {P}.shown]')
        want = (t1 - t0) * speed / info['delayMs']
        got = n1 - n0
        self.check(abs(got - want) <= 0.1 * want,
                   f'{name}{" after " + repr(keys) if keys else ""}: {got} frames in '
                   f'{(t1 - t0) / 1000:.2f} s at {info["delayMs"]} ms a frame, speed {speed} '
                   f'(expected {want:.1f} within 10 %)')
        return info


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    flic = os.path.join(build, 'tools', 'flic')
    if not os.access(flic, os.X_OK):
        print(f'e2e_web: {flic} is missing')
        return 1
    # Like the other end-to-end tests: a missing program makes it a skip
    # (ctest counts it so); `make test` installs both first.
    chromium = shutil.which('chromium') or shutil.which('chromium-browser')
    for program, found in (('emcc', shutil.which('emcc')), ('chromium', chromium)):
        if not found:
            print(f'e2e_web: skipped, {program} is not installed (scripts/deps web installs it)')
            return 0
    web = os.path.join(build, 'web')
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
        for f in ('index.html', 'flic-player.js', 'flic-player.wasm'):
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
            at += struct.unpack('<I', whole[at:at + 4])[0]
        cut = at + struct.unpack('<I', whole[at:at + 4])[0] // 2
        with open(f'{site}/cut.flc', 'wb') as f:
            f.write(whole[:cut])
        with open(f'{site}/notes.txt', 'w') as f:
            f.write('These are not the frames you are looking for.\n' * 20)
        # The library's own frames: what the page must show.
        helper = os.path.join(tmp, 'e2e_web_frames')
        run([os.environ.get('CC', 'cc'), '-O1', '-c', f'-I{build}/include', '-o', f'{helper}.o',
             os.path.join(src, 'tests', 'web_frames.c')])
        run([os.environ.get('CXX', 'c++'), '-o', helper, f'{helper}.o', os.path.join(build, 'libflic.a')])
        refs = {}
        for name in ('demo.flc', 'demo.fli', 'big.flc', 'big.fli', 'cut.flc'):
            refs[name] = f'{tmp}/ref-{name}'
            os.makedirs(refs[name])
            run([helper, f'{site}/{name}', refs[name]])

        server = subprocess.Popen([sys.executable, '-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'],
                                  cwd=site, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append((server, False))
        line = server.stdout.readline().decode()
        port = int(line.split(' port ')[1].split()[0])
        base = f'http://127.0.0.1:{port}'

        profile = os.path.join(tmp, 'profile')
        args = [chromium, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                '--disable-backgrounding-occluded-windows', '--window-size=1280,900',
                f'--user-data-dir={profile}', '--remote-debugging-port=0', 'about:blank']
        if hasattr(os, 'geteuid') and os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        # The browser's own temporary folders (org.chromium.Chromium.*) go
        # into the test's folder, which is removed at the end.
        browser_env = dict(os.environ, TMPDIR=tmp)
        browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True, env=browser_env)
        procs.append((browser, True))
        port_file = os.path.join(profile, 'DevToolsActivePort')
        end = time.time() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count('\n') >= 1):
            if time.time() > end or browser.poll() is not None:
                print('e2e_web: chromium did not start its DevTools server')
                return 1
            time.sleep(0.1)
        dport = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{dport}/json/list'))
        page = next(t for t in targets if t['type'] == 'page')
        dt = DevTools(page['webSocketDebuggerUrl'])
        dt.call('Runtime.enable')
        dt.call('Page.enable')
        t = Run(dt, base, shots)

        # Frames against the library's, in all four kinds.
        for name, count in (('demo.flc', 160), ('demo.fli', 160), ('big.flc', 12), ('big.fli', 12)):
            t.frames_by_step_and_seek(name, refs[name], count)
            if name == 'big.flc':
                t.shot('big-paused')

        # The pace, and pause holding the picture.
        t.pace('big.flc')
        t.pace('big.flc', 1.5, '++0+-+', 2)
        t.pace('demo.fli')
        dt.key(' ')
        dt.wait(f'{P}.paused')
        a = t.grab()
        time.sleep(0.6)
        b = t.grab()
        t.check(a[2] == b[2] and a[3] == b[3], f'pause holds frame {a[2] + 1} and its picture for 0.6 s')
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
        doc = dt.call('DOM.getDocument')
        node = dt.call('DOM.querySelector', nodeId=doc['root']['nodeId'], selector='#file')
        dt.call('DOM.setFileInputFiles', nodeId=node['nodeId'], files=[f'{site}/notes.txt'])
        err = dt.wait(f'{P}.error')
        shown = dt.ev(f"{P}.shadowRoot.querySelector('.message').textContent")
        t.check('not a FLIC' in err and err == shown, f'notes.txt: the message "{shown}"')
        t.shot('not-flic')
        dt.ev("(async () => { const dt = new DataTransfer();"
              " for (const n of ['demo.flc', 'big.fli'])"
              "   dt.items.add(new File([await (await fetch(n)).blob()], n));"
              " document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true,"
              " cancelable: true})); })()")
        dt.wait(f"{P}.name === 'demo.flc' && {P}.shown > 3 && !{P}.error")
        t.check(dt.ev(f"{P}.shadowRoot.querySelector('.message').textContent") == '',
                'demo.flc and big.fli dropped after it: the first plays, message gone')
        dt.key(' ')
        dt.wait(f'{P}.paused')
        k = dt.ev(f'{P}.frame')
        t.same_as(f'{refs["demo.flc"]}/{k + 1:05d}{REF}', f'demo.flc dropped: frame {k + 1}')
        dt.key('n')
        dt.wait(f"{P}.name === 'big.fli' && {P}.frame >= 0")
        dt.key('p')
        t.check(dt.wait(f"{P}.name === 'demo.flc' && {P}.frame >= 0 && {P}.name"),
                '"n" goes to big.fli, "p" back to demo.flc')

        # Another origin is refused.
        t.open(f'?src=http://127.0.0.2:{port}/demo.flc')
        err = dt.wait(f'{P}.error')
        t.check('refused' in err, f'another origin in ?src: "{err}"')

        # The benchmark.
        t.load('big.flc', '&bench')
        fps = dt.wait("document.getElementById('bench').dataset.fps", timeout=20)
        line = dt.ev("document.getElementById('bench').textContent")
        t.check(float(fps) > 0, f'?bench: {line}')

        # Without looping, playback ends on the last frame.
        t.load('big.flc')
        dt.key('l')
        dt.wait(f'{P}.paused', timeout=5)
        t.check(dt.ev(f'[{P}.loop, {P}.frame]') == [False, 11], 'big.flc with "l": stops at frame 12')
        t.same_as(f'{refs["big.flc"]}/00012{REF}', 'big.flc once: the last frame stays')

        # "Save frame" downloads the picture on the canvas.
        downloads = os.path.join(tmp, 'downloads')
        os.makedirs(downloads)
        dt.call('Browser.setDownloadBehavior', behavior='allow', downloadPath=downloads)
        dt.ev(f"{P}.shadowRoot.querySelector('[data-do=save]').click()")
        saved = os.path.join(downloads, 'big-00012.png')
        end = time.time() + 10
        while not os.path.exists(saved) and time.time() < end:
            time.sleep(0.1)
        if t.check(os.path.exists(saved), 'Save frame writes big-00012.png'):
            time.sleep(0.2)
            t.check(read_png_rgba(saved) == read_png_rgba(f'{refs["big.flc"]}/00012{REF}'),
                    'the saved PNG holds frame 12')

        # The element alone on a plain page: a script tag and the element.
        with open(f'{site}/plain.html', 'w') as f:
            f.write('<!doctype html><title>plain</title>\n<p>An animation:</p>\n'
                    '<script src="flic-player.js"></script>\n'
                    '<flic-player src="demo.fli"></flic-player>\n')
        dt.call('Page.navigate', url=f'{base}/plain.html')
        dt.wait(f"!!{P} && {P}.shown > 5")
        dt.ev(f'{P}.pause()')
        k = dt.ev(f'{P}.frame')
        t.same_as(f'{refs["demo.fli"]}/{k + 1:05d}{REF}', f'plain page: demo.fli plays, frame {k + 1}')
        t.shot('plain')
        # Its keys when it has the focus: f fills the screen at a whole scale.
        dt.ev(f'{P}.focus()')
        dt.key('f')
        dt.wait(f'document.fullscreenElement === {P}')
        scale, css_w, css_h, win_w, win_h = dt.ev(
            f'[{P}.scale, parseFloat({P}.canvas.style.width), parseFloat({P}.canvas.style.height),'
            ' innerWidth, innerHeight]')
        t.check(scale == int(scale) and css_w == 320 * scale and css_h == 240 * scale
                and css_w <= win_w and css_h <= win_h
                and (320 * (scale + 1) > win_w or 240 * (scale + 1) > win_h),
                f'f: fullscreen, 320 x 200 at {scale} x 4:3 ({css_w:.0f} x {css_h:.0f} in {win_w} x {win_h})')
        dt.key('f')
        dt.wait(f'!document.fullscreenElement')

        errors = [e for e in dt.events if e['method'] == 'Runtime.exceptionThrown']
        t.check(not errors, 'no script errors' + (
            f': {errors[0]["params"]["exceptionDetails"]}' if errors else ''))
        print(f'e2e_web: {t.passed} passed, {t.failed} failed')
        return 1 if t.failed else 0
    finally:
        # Only what this test started: the server, and chromium with the
        # helpers in its own process group.
        for p, group in reversed(procs):
            if p.poll() is None:
                try:
                    if group:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        p.terminate()
                except ProcessLookupError:
                    pass
        for p, _ in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def stop(signum, _frame):
    # Through main's clean-up, so the browser and the server end too.
    raise SystemExit(128 + signum)


if __name__ == '__main__':
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop)
    sys.exit(main())
