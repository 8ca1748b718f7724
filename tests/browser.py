"""Headless Chromium for the web tests: a static server for a folder, the
browser with a fresh profile, and its DevTools protocol over a minimal
WebSocket (no packages needed)."""
import base64
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.request

# How long a test waits for what it expects before it gives up. A loaded
# machine can be slow at anything, so this is minutes; every wait ends as
# soon as the state it waits for is there, so it costs nothing when all is
# well. One DevTools call (a conversion awaited in the page) may take as
# long as a whole wait.
PATIENCE = 300
CALL_TIMEOUT = 2 * PATIENCE


# ---- the DevTools protocol over a minimal WebSocket ------------------------


class DevTools:
    def __init__(self, ws_url, timeout=CALL_TIMEOUT):
        rest = ws_url.split('://', 1)[1]
        hostport, path = rest.split('/', 1)
        host, port = hostport.rsplit(':', 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                f'GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n'
                f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n'
                'Sec-WebSocket-Version: 13\r\n\r\n'
            ).encode()
        )
        head = b''
        while b'\r\n\r\n' not in head:
            got = self.sock.recv(4096)
            if not got:
                raise RuntimeError('DevTools closed the connection during the handshake')
            head += got
        status, self.buf = head.split(b'\r\n\r\n', 1)
        if b' 101 ' not in status.split(b'\r\n')[0]:
            raise RuntimeError(f'DevTools handshake refused: {status[:80]!r}')
        self.timeout = timeout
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
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack('>H', self._read(2))[0]
            elif n == 127:
                n = struct.unpack('>Q', self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            op = b0 & 0x0F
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

    def wait(self, expr, timeout=PATIENCE):
        # While a page loads, what the expression reads may not be there yet
        # (a null element): that counts as not yet, until the time is up.
        end = time.time() + timeout
        error = None
        while True:
            try:
                v = self.ev(expr)
                error = None
            except RuntimeError as e:
                v, error = None, e
            if v:
                return v
            if time.time() > end:
                raise RuntimeError(
                    f'timed out after {timeout} s waiting for: {expr}' + (f' ({error})' if error else '')
                )
            time.sleep(0.05)

    def until(self, expr, timeout=PATIENCE):
        """Polls `expr`, an array whose first item says whether the state
        expected is there and the rest what the check reports: returns the
        first such array that says yes, or the last one seen when the time
        is up (the caller's check then fails and reports it). An expression
        that cannot be read yet counts as not yet, as in wait()."""
        end = time.time() + timeout
        while True:
            try:
                v, error = self.ev(expr), None
            except RuntimeError as e:
                v, error = None, e
            if v and v[0]:
                return v
            if time.time() > end:
                if error:
                    raise RuntimeError(f'timed out after {timeout} s reading: {expr} ({error})')
                return v
            time.sleep(0.05)

    def navigate(self, url=None, ready="document.readyState === 'complete'"):
        """Goes to `url` (or reloads) and waits until the new document is
        there and `ready` holds in it: the document left is marked first, so
        that a check that ran too early on it cannot pass for the new one."""
        self.ev('document.e2eLeft = true')
        if url is None:
            self.call('Page.reload')
        else:
            self.call('Page.navigate', url=url)
        return self.wait(f'!document.e2eLeft && ({ready})')

    def event(self, method, match=lambda params: True, timeout=PATIENCE):
        """The parameters of the first event `method` whose parameters
        `match`, received already or waited for (the events are kept)."""
        end = time.time() + timeout
        seen = 0
        try:
            while True:
                for e in self.events[seen:]:
                    if e['method'] == method and match(e['params']):
                        return e['params']
                seen = len(self.events)
                left = end - time.time()
                if left <= 0:
                    raise RuntimeError(f'timed out after {timeout} s waiting for the event {method}')
                self.sock.settimeout(left)
                try:
                    msg = self._message()
                except socket.timeout:
                    raise RuntimeError(f'timed out after {timeout} s waiting for the event {method}') from None
                if 'method' in msg:
                    self.events.append(msg)
        finally:
            self.sock.settimeout(self.timeout)

    def key(self, key, shift=False):
        codes = {
            ' ': ('Space', 32),
            '.': ('Period', 190),
            ',': ('Comma', 188),
            '+': ('Equal', 187),
            '-': ('Minus', 189),
            '0': ('Digit0', 48),
            'Home': ('Home', 36),
            'ArrowRight': ('ArrowRight', 39),
            'ArrowLeft': ('ArrowLeft', 37),
            'l': ('KeyL', 76),
            'n': ('KeyN', 78),
            'p': ('KeyP', 80),
            'f': ('KeyF', 70),
        }
        code, vk = codes[key]
        common = dict(key=key, code=code, windowsVirtualKeyCode=vk, modifiers=8 if shift else 0)
        if len(key) == 1:
            self.call('Input.dispatchKeyEvent', type='keyDown', text=key, **common)
        else:
            self.call('Input.dispatchKeyEvent', type='rawKeyDown', **common)
        self.call('Input.dispatchKeyEvent', type='keyUp', **common)


def find_chromium():
    return shutil.which('chromium') or shutil.which('chromium-browser')


class Browser:
    """The server and the browser, ended on close (only what this started)."""

    def __init__(self, site, tmp, window=(1280, 900)):
        self.procs = []
        server = subprocess.Popen(
            [sys.executable, '-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'],
            cwd=site,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.procs.append((server, False))
        line = server.stdout.readline().decode()
        self.port = int(line.split(' port ')[1].split()[0])
        self.base = f'http://127.0.0.1:{self.port}'
        profile = os.path.join(tmp, 'profile')
        args = [
            find_chromium(),
            '--headless',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--disable-background-timer-throttling',
            '--disable-renderer-backgrounding',
            '--disable-backgrounding-occluded-windows',
            f'--window-size={window[0]},{window[1]}',
            '--autoplay-policy=no-user-gesture-required',
            f'--user-data-dir={profile}',
            '--remote-debugging-port=0',
            'about:blank',
        ]
        if hasattr(os, 'geteuid') and os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        # The browser's own temporary folders (org.chromium.Chromium.*) go
        # into the test's folder, which is removed at the end.
        browser = subprocess.Popen(
            args,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            env=dict(os.environ, TMPDIR=tmp),
        )
        self.procs.append((browser, True))
        port_file = os.path.join(profile, 'DevToolsActivePort')
        end = time.time() + PATIENCE
        while not (os.path.exists(port_file) and open(port_file).read().count('\n') >= 1):
            if time.time() > end or browser.poll() is not None:
                raise RuntimeError('chromium did not start its DevTools server')
            time.sleep(0.1)
        dport = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen(f'http://127.0.0.1:{dport}/json/list', timeout=PATIENCE))
        page = next(t for t in targets if t['type'] == 'page')
        self.dt = DevTools(page['webSocketDebuggerUrl'])
        self.dt.call('Runtime.enable')
        self.dt.call('Page.enable')

    def close(self):
        for p, group in reversed(self.procs):
            if p.poll() is None:
                try:
                    if group:
                        os.killpg(p.pid, signal.SIGTERM)
                    else:
                        p.terminate()
                except ProcessLookupError:
                    pass
        for p, _ in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def allow_downloads(dt, folder):
    """Downloads go into `folder`, and the browser reports each."""
    dt.call('Browser.setDownloadBehavior', behavior='allow', downloadPath=folder, eventsEnabled=True)


def wait_download(dt, name, timeout=PATIENCE):
    """Waits for the download of the file `name` (after allow_downloads) to
    begin and to complete: returns its path once the whole file is there,
    or None when the browser stopped it."""
    begun = dt.event('Browser.downloadWillBegin', lambda p: p['suggestedFilename'] == name, timeout)
    done = dt.event(
        'Browser.downloadProgress',
        lambda p: p['guid'] == begun['guid'] and p['state'] in ('completed', 'canceled'),
        timeout,
    )
    if done['state'] != 'completed':
        return None
    path = done['filePath']
    if os.path.basename(path) != name or os.path.getsize(path) != done['totalBytes']:
        raise RuntimeError(
            f'the download of {name} is complete, but {path} is not it '
            f'({os.path.getsize(path) if os.path.exists(path) else "no"} bytes of {done["totalBytes"]})'
        )
    return path


# What a test page serves from the web build, and the converters' module.
SITE_FILES = ('index.html', 'flic-player.js', 'flic-convert.js', 'flic-convert.wasm', 'flic-player.wasm')


def make_site(web, tmp, files=SITE_FILES):
    """A folder `site` in `tmp` with those files of the web build `web`."""
    site = os.path.join(tmp, 'site')
    os.makedirs(site)
    for f in files:
        shutil.copy(os.path.join(web, f), site)
    return site


def script_errors(dt):
    return [e for e in dt.events if e['method'] == 'Runtime.exceptionThrown']


def stop(signum, _frame):
    # Through the caller's clean-up, so the browser and the server end too.
    raise SystemExit(128 + signum)


def on_signals():
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop)


# ---- what every page test shares -------------------------------------------


class Checks:
    """Counts the checks of a test and prints each as ok or FAIL. CHECK in
    the environment, when set, is a regular expression over the checks'
    names (any case), as for the shell tests: a check it does not match is
    counted as skipped, not reported (what it looked at was worked out all
    the same, since the checks after it may build on that)."""

    def __init__(self):
        self.passed = self.failed = self.skipped = 0
        self.only = None
        if os.environ.get('CHECK'):
            try:
                self.only = re.compile(os.environ['CHECK'], re.IGNORECASE)
            except re.error as e:
                raise SystemExit(f"CHECK='{os.environ['CHECK']}' is not a regular expression: {e}") from None

    def check(self, ok, what):
        if self.only and not self.only.search(what):
            self.skipped += 1
            return ok
        if ok:
            self.passed += 1
            print(f'ok: {what}')
        else:
            self.failed += 1
            print(f'FAIL: {what}')
        return ok

    def finish(self, name):
        """Prints the closing line and gives the exit status: 1 if a check
        failed; with CHECK, how many were skipped, and when it matched
        none, that the test was skipped (ctest counts it so)."""
        if not self.only:
            print(f'{name}: {self.passed} passed, {self.failed} failed')
        elif self.passed + self.failed == 0:
            print(f"{name}: skipped, CHECK='{self.only.pattern}' matches none of its checks ({self.skipped})")
            return 0
        else:
            print(
                f"{name}: {self.passed} passed, {self.failed} failed, {self.skipped} skipped "
                f"(CHECK='{self.only.pattern}')"
            )
        return 1 if self.failed else 0


def web_build(name, build, src, programs=('emcc', 'npm')):
    """The tool and a web build of the test's own (so that the web tests run
    at once): (flic, web folder), or (None, status) when the test cannot run:
    0 is a skip for a program that is not installed (ctest counts it so;
    `make test` installs them first), 1 a failure."""
    flic = os.path.join(build, 'tools', 'flic')
    if not os.access(flic, os.X_OK):
        print(f'{name}: {flic} is missing')
        return None, 1
    found = {'chromium': find_chromium(), **{p: shutil.which(p) for p in programs}}
    for program, where in found.items():
        if not where:
            print(f'{name}: skipped, {program} is not installed (scripts/deps web installs it)')
            return None, 0
    web = os.path.join(build, name.replace('_', '-'))
    if subprocess.run(['sh', os.path.join(src, 'web', 'build.sh'), web]).returncode != 0:
        print(f'{name}: the web build failed')
        return None, 1
    return flic, web
