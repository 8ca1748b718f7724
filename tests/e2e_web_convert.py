#!/usr/bin/env python3
"""The converters in a real browser: GIF, animated PNG and WebM made in the
page's worker from animations of our own encoder, read back and held
against the library's own frames and exact times (tests/web_frames.c).

Usage: e2e_web_convert.py BUILD_DIR SOURCE_DIR

Files: a 640 x 480 FLC whose palette changes half-way (40 ms a frame), and
a 200 x 120 FLI without a ring frame (4/70 s a frame, so the GIF's
hundredths must carry their rounding).

- GIF (read by tests/support/exports.py): every composed frame equals the
  library's; each frame is no larger than the rectangle that changed; the
  delays are whole hundredths of at least 2 whose running sum is the exact
  running time rounded; loops for ever.
- Animated PNG: every composed frame equals the library's, the delays are
  the exact fractions, frames after the first are cropped.
- Frame times under 2 hundredths (a table of files): the page's GIF has the
  delays and the pictures of `flic export`'s GIF of the same file, none
  under 2 hundredths, and lasts the exact length rounded to a hundredth;
  its animated PNG has every frame and lasts the exact length.
- WebM, where the browser's WebCodecs can encode VP9 (and AV1, where it
  can): one block per frame at the exact running time rounded to the
  millisecond; the blocks decoded by WebCodecs' VideoDecoder, each frame
  with its block's time and its picture within the codec's tolerance of the
  library's (stated below); Chromium's <video> loads it at its size and
  length. The container is the tool's WebM writer's: its elements, times,
  cues and duration are those of `flic export`'s WebM of the same file,
  apart from the frames' bytes and the colour description (the browser's
  encoder says its own). Where VP9 cannot be encoded, the element's option
  must say so and be disabled.
- The element's "Save as": the progress bar while it converts (as the page
  records it), the download, and the chosen format remembered after a
  reload.
"""
import base64
import json
import os
import shutil
import struct
import sys
import tempfile
from fractions import Fraction

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, 'support'))
from browser import Browser, Checks, allow_downloads, make_site, on_signals  # noqa: E402
from browser import script_errors, wait_download, web_build  # noqa: E402
from e2e_web import make_frames, run  # noqa: E402
from pngfile import read_png_rgba  # noqa: E402
from exports import read_apng, read_gif, webm_layout, webm_read  # noqa: E402

P = "document.querySelector('flic-player')"

# WebM: a lossy codec. Each source pixel is compared at the centre of its
# block in the video; the check allows a mean difference of 3 levels per
# channel over the frame and at most 1 % of the pixels more than 32 levels
# off in any channel (edges between strongly different colours).
WEBM_MEAN = 3.0
WEBM_FAR = 32
WEBM_FAR_SHARE = 0.01


def drop_ring(path, out):
    """The FLC or FLI at `path` without its ring frame."""
    with open(path, 'rb') as f:
        d = bytearray(f.read())
    frames = struct.unpack('<H', d[6:8])[0]
    at = struct.unpack('<I', d[80:84])[0] if d[4:6] == b'\x12\xaf' else 128
    at = at or 128
    for _ in range(frames):
        at += struct.unpack('<I', d[at : at + 4])[0]
    d = d[:at]
    d[0:4] = struct.pack('<I', len(d))
    with open(out, 'wb') as f:
        f.write(d)


def load_refs(folder):
    delays = [tuple(map(int, line.split())) for line in open(os.path.join(folder, 'delays.txt'))]
    frames = [read_png_rgba(os.path.join(folder, f'{k + 1:05d}.rgba'))[2] for k in range(len(delays))]
    return frames, delays


def changed_box(a, b, w, h):
    """The rectangle around the pixels that differ between two RGBA pictures."""
    xs, ys = [], []
    for y in range(h):
        row_a, row_b = a[y * w * 4 : (y + 1) * w * 4], b[y * w * 4 : (y + 1) * w * 4]
        if row_a == row_b:
            continue
        ys.append(y)
        diff = [x for x in range(w) if row_a[x * 4 : x * 4 + 4] != row_b[x * 4 : x * 4 + 4]]
        xs += [diff[0], diff[-1]]
    if not ys:
        return None
    return min(xs), ys[0], max(xs) - min(xs) + 1, ys[-1] - ys[0] + 1


def convert(dt, fn, name, options):
    """Runs window.flic.FN on the file `name` in the page; returns the bytes
    and the progress values reported."""
    r = dt.ev(
        f"""(async () => {{
      const bytes = new Uint8Array(await (await fetch({json.dumps(name)})).arrayBuffer());
      const seen = [];
      const opts = Object.assign({json.dumps(options)}, {{ onProgress: (p) => seen.push(p) }});
      let blob;
      try {{ blob = await flic.{fn}(bytes, opts); }} catch (err) {{ return {{ error: String(err.message || err) }}; }}
      const b = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
      return {{ data: btoa(s), type: blob.type, progress: seen }};
    }})()"""
    )
    if 'error' in r:
        raise RuntimeError(f'{fn}({name}): {r["error"]}')
    return base64.b64decode(r['data']), r['type'], r['progress']


def check_cropped(t, what, boxes, refs, w, h):
    """Each frame after the first covers the pixels that changed and is no
    larger than their rectangle (1 x 1 when none did)."""
    loose = []
    for k in range(1, len(boxes)):
        box = changed_box(refs[k - 1], refs[k], w, h)
        x, y, fw, fh = boxes[k]
        if box:
            covers = x <= box[0] and y <= box[1] and x + fw >= box[0] + box[2] and y + fh >= box[1] + box[3]
            if not covers or fw * fh > box[2] * box[3]:
                loose.append(k + 1)
        elif fw * fh > 1:
            loose.append(k + 1)
    sizes = sorted(fw * fh for _, _, fw, fh in boxes[1:])
    t.check(
        not loose,
        f'{what}: each frame holds only the rectangle that changed (median '
        f'{sizes[len(sizes) // 2] if sizes else 0} of {w * h} pixels)' + (f'; not {loose}' if loose else ''),
    )


def check_gif(t, tmp, name, data, refs, delays, w, h):
    path = os.path.join(tmp, name + '.gif')
    with open(path, 'wb') as f:
        f.write(data)
    gw, gh, loop, frames = read_gif(path)
    t.check(
        (gw, gh, loop, len(frames)) == (w, h, 0, len(refs)),
        f'{name}.gif: {gw} x {gh}, loop {loop}, {len(frames)} frames (want {w} x {h}, 0, {len(refs)})',
    )
    bad = [k + 1 for k, (fr, ref) in enumerate(zip(frames, refs)) if fr[0] != ref]
    t.check(not bad, f'{name}.gif: every composed frame equals the library\'s' + (f' (not {bad})' if bad else ''))
    check_cropped(t, f'{name}.gif', [fr[2] for fr in frames], refs, w, h)
    got = [fr[1] for fr in frames]
    total, cum, ok = Fraction(0), 0, True
    for (num, den), d in zip(delays, got):
        total += Fraction(num, den)
        cum += d
        want = int(total * 100 + Fraction(1, 2)) - (cum - d)
        ok = ok and d == want and d >= 2
    t.check(
        ok,
        f'{name}.gif: delays {got[:6]}… carry their rounding (exact total '
        f'{float(total) * 100:.2f}, written {sum(got)} hundredths)',
    )


# Files of frames shorter than 2 hundredths: name, the options of `flic
# encode`, frames, their exact length in seconds, and what that is in whole
# hundredths (rounded to the nearest).
SHORT = [
    ('fast.fli', ['--fli', '--delay', '14'], 70, Fraction(1), 100),  # 1/70 s each
    ('ten.flc', ['--delay', '10'], 6, Fraction(6, 100), 6),
    ('five.flc', ['--delay', '5'], 7, Fraction(35, 1000), 4),
]


def check_short_frames(t, dt, tmp, flic):
    for name, opts, count, length, hundredths in SHORT:
        pictures = make_frames(f'{tmp}/short-{name}', 64, 48, count)
        run([flic, 'encode', '-q'] + opts + ['-o', f'{tmp}/site/{name}'] + pictures)
        run([flic, 'export', '-q', f'{tmp}/site/{name}', f'{tmp}/{name}.tool.gif'])
        tool = read_gif(f'{tmp}/{name}.tool.gif')[3]
        data = convert(dt, 'toGif', name, {})[0]
        with open(f'{tmp}/{name}.gif', 'wb') as f:
            f.write(data)
        page = read_gif(f'{tmp}/{name}.gif')[3]
        delays = [fr[1] for fr in page]
        t.check(
            delays == [fr[1] for fr in tool] and [fr[0] for fr in page] == [fr[0] for fr in tool],
            f'{name} ({count} frames of {float(length) / count * 1000:.2f} ms) to GIF: the delays and '
            f'pictures of flic export\'s GIF ({delays[:8]}…, {len(page)} frames; the tool\'s '
            f'{[fr[1] for fr in tool][:8]}…, {len(tool)})',
        )
        t.check(
            sum(delays) == hundredths and min(delays) >= 2,
            f'{name} to GIF: {sum(delays)} hundredths in all, the exact {float(length) * 100:g} '
            f'rounded ({hundredths}), none under 2 (least {min(delays)})',
        )
        frames = read_apng(write_file(f'{tmp}/{name}.png', convert(dt, 'toApng', name, {})[0]))[3]
        total = sum(Fraction(*fr[1]) for fr in frames)
        t.check(
            len(frames) == count and total == length,
            f'{name} to APNG: {len(frames)} frames lasting {total} s (want {count}, {length} s)',
        )


def write_file(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    return path


def check_apng(t, tmp, name, data, refs, delays, w, h):
    path = os.path.join(tmp, name + '.png')
    with open(path, 'wb') as f:
        f.write(data)
    pw, ph, plays, frames = read_apng(path)
    t.check(
        (pw, ph, plays, len(frames)) == (w, h, 0, len(refs)),
        f'{name}.png: {pw} x {ph}, plays {plays}, {len(frames)} frames (want {w} x {h}, 0, {len(refs)})',
    )
    bad = [k + 1 for k, (fr, ref) in enumerate(zip(frames, refs)) if fr[0] != ref]
    t.check(not bad, f'{name}.png: every composed frame equals the library\'s' + (f' (not {bad})' if bad else ''))
    exact = all(Fraction(*fr[1]) == Fraction(num, den) for fr, (num, den) in zip(frames, delays))
    t.check(exact, f'{name}.png: delays are the exact fractions ({frames[0][1][0]}/{frames[0][1][1]} s)')
    check_cropped(t, f'{name}.png', [fr[2] for fr in frames], refs, w, h)


# What WebCodecs calls the codecs that a WebM track names (as the page's
# encoder configures them, web/src/convert/support.js).
WEBCODECS = {'V_VP9': 'vp09.00.41.08', 'V_AV1': 'av01.0.08M.08'}

# Decodes the blocks of a WebM file in the page with WebCodecs' VideoDecoder,
# configured with the track's codec and colours, each block fed as a chunk
# with its timestamp: resolves to every frame the decoder gives, with its
# timestamp and its picture, one pixel from the centre of each source
# pixel's block.
DECODE = r"""(async (url, track, colorSpace, blocks, w, h, scale) => {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  const codec = track.codec;
  const config = { codec, codedWidth: w * scale, codedHeight: h * scale };
  if (track.description) config.description = Uint8Array.from(atob(track.description), (c) => c.charCodeAt(0));
  if (colorSpace) config.colorSpace = colorSpace;
  const support = await VideoDecoder.isConfigSupported(config);
  if (!support.supported) return { error: `VideoDecoder cannot decode ${codec} here` };
  const out = { frames: [], errors: [] };
  let c = null, g = null;
  const decoder = new VideoDecoder({
    output: (vf) => {
      try {
        if (!c) {
          c = new OffscreenCanvas(vf.displayWidth, vf.displayHeight);
          g = c.getContext('2d', { willReadFrequently: true });
        }
        g.drawImage(vf, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        const s = new Uint8Array(w * h * 4);
        for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
          const o = ((y * scale + (scale >> 1)) * c.width + x * scale + (scale >> 1)) * 4;
          s.set(d.subarray(o, o + 4), (y * w + x) * 4);
        }
        let bin = '';
        for (let i = 0; i < s.length; i += 0x8000) bin += String.fromCharCode.apply(null, s.subarray(i, i + 0x8000));
        out.frames.push({ timestamp: vf.timestamp, width: vf.displayWidth, height: vf.displayHeight,
                          colorSpace: vf.colorSpace.toJSON(), rgba: btoa(bin) });
      } catch (err) {
        out.errors.push(String(err.message || err));
      } finally {
        vf.close();
      }
    },
    error: (err) => out.errors.push(String(err.message || err)),
  });
  decoder.configure(config);
  for (const [ms, key, at, size] of blocks) {
    decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ms * 1000,
                                           data: bytes.subarray(at, at + size) }));
  }
  try {
    await decoder.flush();
  } catch (err) {
    out.errors.push(String(err.message || err));
  }
  if (decoder.state !== 'closed') decoder.close();
  return out;
})"""

# The browser's own <video> with the file: it loads, at its size and length.
VIDEO = r"""(async (url) => {
  const v = document.createElement('video');
  // From memory: the test's server cannot serve ranges.
  v.muted = true; v.preload = 'auto';
  v.src = URL.createObjectURL(await (await fetch(url)).blob());
  document.body.appendChild(v);
  try {
    await new Promise((ok, no) => {
      v.onloadeddata = ok;
      v.onerror = () => no(new Error('video error ' + (v.error && v.error.message)));
    });
    return { width: v.videoWidth, height: v.videoHeight, duration: v.duration };
  } finally {
    URL.revokeObjectURL(v.src);
    v.remove();
  }
})"""


def check_webm(t, dt, tmp, name, data, refs, delays, w, h, scale, codec='V_VP9'):
    """The frame times from the container's blocks, and every frame as
    WebCodecs decodes those blocks: its timestamp and its picture against
    the library's; <video> for what does not depend on playing it."""
    path = os.path.join(tmp, name + '.webm')
    with open(path, 'wb') as f:
        f.write(data)
    track, blocks = webm_read(path)
    total, want = Fraction(0), []
    for num, den in delays:
        want.append(round(total * 1000))
        total += Fraction(num, den)
    times = [b[0] for b in blocks]
    t.check(
        times == want and blocks[0][1],
        f'{name}.webm: {len(blocks)} blocks at {times[:5]}… ms, '
        f'the exact running times rounded (want {len(want)}, {want[:5]}…)',
    )
    t.check(
        (track['codec'], track['width'], track['height']) == (codec, w * scale, h * scale),
        f'{name}.webm: its track says {track["codec"]}, {track["width"]} x {track["height"]} '
        f'(want {codec}, {w * scale} x {h * scale})',
    )
    if codec == 'V_AV1':
        # The configuration record (av1C: marker and version 1, 0x81).
        t.check(
            track['private'] is not None and len(track['private']) >= 4 and track['private'][0] == 0x81,
            f'{name}.webm: the AV1 track carries its configuration record (av1C) ({track["private"]!r:.40})',
        )
        # Blocks delimit the frames: no temporal delimiter OBU (type 2) at their start.
        delimited = [k for k, b in enumerate(blocks) if data[b[2]] & 0x78 == 0x10]
        t.check(not delimited, f'{name}.webm: no block starts with a temporal delimiter ({delimited[:5]})')
    config = {'codec': WEBCODECS.get(track['codec'], 'vp9')}
    if track['private']:
        config['description'] = base64.b64encode(track['private']).decode()
    site_name = f'{name}-check.webm'
    shutil.copy(path, os.path.join(tmp, 'site', site_name))
    got = dt.ev(
        f'{DECODE}({json.dumps(site_name)}, {json.dumps(config)}, '
        f'{json.dumps(track["colour"])}, {json.dumps(blocks)}, {w}, {h}, {scale})'
    )
    print(
        f'e2e_web_convert: {name}.webm: the track\'s colours {track["colour"]}; decoded as '
        f'{got["frames"][0]["colorSpace"] if got.get("frames") else None}'
    )
    if not t.check(
        'error' not in got and not got['errors'] and len(got['frames']) == len(refs),
        f'{name}.webm: WebCodecs decodes its {len(blocks)} blocks to '
        f'{len(got.get("frames", []))} frames (want {len(refs)})'
        + (f': {got["error"]}' if 'error' in got else '')
        + (f'; errors: {got["errors"][:3]}' if got.get('errors') else ''),
    ):
        return
    stamps = [f['timestamp'] for f in got['frames']]
    t.check(
        stamps == [ms * 1000 for ms in want],
        f'{name}.webm: each decoded frame has its time ({[s / 1000 for s in stamps[:5]]}… ms)',
    )
    sizes = sorted({(f['width'], f['height']) for f in got['frames']})
    t.check(sizes == [(w * scale, h * scale)], f'{name}.webm: decoded frames of {sizes} (want {scale} x {w} x {h})')
    worst = (0, 0, 0)
    fails = []
    for k, (fr, ref) in enumerate(zip(got['frames'], refs)):
        px = base64.b64decode(fr['rgba'])
        diffs = [abs(px[i] - ref[i]) for i in range(len(ref)) if i % 4 != 3]
        mean = sum(diffs) / len(diffs)
        far = sum(1 for i in range(0, len(diffs), 3) if max(diffs[i : i + 3]) > WEBM_FAR) / (w * h)
        worst = max(worst, (mean, far, k + 1))
        if mean > WEBM_MEAN or far > WEBM_FAR_SHARE:
            fails.append(k + 1)
    t.check(
        not fails,
        f'{name}.webm: every decoded frame within the tolerance (mean ≤ {WEBM_MEAN}, ≤ '
        f'{WEBM_FAR_SHARE:.0%} over {WEBM_FAR}); worst mean {worst[0]:.2f}, {worst[1]:.2%} far, '
        f'frame {worst[2]}' + (f'; not {fails}' if fails else ''),
    )
    # <video>: it loads, at the size and the length the file says.
    video = dt.ev(f'{VIDEO}({json.dumps(site_name)})')
    t.check(
        (video['width'], video['height']) == (w * scale, h * scale),
        f'{name}.webm: <video> loads it at {video["width"]} x {video["height"]} ({scale} x {w} x {h})',
    )
    t.check(
        track['duration'] is not None and abs(video['duration'] * 1000 - track['duration']) < 0.5,
        f'{name}.webm: <video> gives it the length its segment says ({video["duration"]} s, '
        f'{track["duration"]} ms; the frames run {float(total) * 1000:.1f} ms)',
    )


# The Colour elements that describe the pictures' colours: the browser's
# encoder says its own, the tool's says what libvpx is told.
COLOUR_DESCRIPTION = {0x55B1, 0x55B9, 0x55BA, 0x55BB}


def check_core_container(t, flic, tmp, name, source, scale):
    """The page's WebM is written by the tool's WebM writer: its element
    layout (tests/support/exports.py's webm_layout) is that of `flic
    export`'s WebM of the same file, with the same blocks' times and flags,
    clusters, cues and duration; only the frames' bytes and the colour
    description may differ."""
    page = os.path.join(tmp, name + '.webm')
    tool = os.path.join(tmp, name + '-tool.webm')
    run([flic, 'export', source, tool, '--scale', str(scale), '--yuv420'])

    def masked(path):
        return [
            (depth, ident, None if ident in COLOUR_DESCRIPTION else value) for depth, ident, value in webm_layout(path)
        ]

    got, want = masked(page), masked(tool)
    differ = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    t.check(
        got == want,
        f'{name}.webm: the tool\'s WebM container ({len(got)} elements, as `flic export` writes '
        f'{len(want)})'
        + (
            ''
            if got == want
            else f'; first difference at {differ}: {got[differ:differ + 2]} ' f'against {want[differ:differ + 2]}'
        ),
    )


def main():
    build, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    flic, web = web_build('e2e_web_convert', build, src)
    if not flic:
        return web

    tmp = tempfile.mkdtemp(prefix='e2e_web_convert.')
    browser = None
    try:
        site = make_site(web, tmp)
        big = make_frames(f'{tmp}/big', 640, 480, 12)
        run([flic, 'encode', '--delay', '40', '-o', f'{site}/palette.flc'] + big)
        small = make_frames(f'{tmp}/small', 200, 120, 14)
        run([flic, 'encode', '--fli', '--delay', '57', '-o', f'{tmp}/ring.fli'] + small)
        drop_ring(f'{tmp}/ring.fli', f'{site}/noring.fli')
        helper = os.path.join(build, 'tests', 'flic_web_frames')
        files = {}
        for name, w, h in (('palette.flc', 640, 480), ('noring.fli', 200, 120)):
            ref = f'{tmp}/ref-{name}'
            os.makedirs(ref)
            run([helper, f'{site}/{name}', ref])
            files[name] = (w, h) + load_refs(ref)

        browser = Browser(site, tmp)
        dt = browser.dt
        t = Checks()
        dt.navigate(f'{browser.base}/index.html', f"!!window.flic && !!{P}.shadowRoot")
        info = dt.ev(
            "(async () => { const b = new Uint8Array(await (await fetch('noring.fli')).arrayBuffer());"
            " const d = await flic.decode(b); return [d.info.hasRing, d.info.framesFound,"
            " d.info.delayNum, d.info.delayDen]; })()"
        )
        t.check(info == [False, 14, 4, 70], f'noring.fli: no ring frame, 14 frames of 4/70 s ({info})')
        palettes = sum(1 for k in range(1, 12) if files['palette.flc'][2][k] != files['palette.flc'][2][k - 1])
        t.check(palettes == 11, 'palette.flc: every frame differs (its palette changes half-way)')

        for name, (w, h, refs, delays) in files.items():
            base = name.split('.')[0]
            data, kind, progress = convert(dt, 'toGif', name, {})
            t.check(
                kind == 'image/gif' and len(progress) == len(refs) and progress[-1] == 1,
                f'{name} to GIF: {len(data)} bytes, progress reported {len(progress)} times up to {progress[-1]}',
            )
            check_gif(t, tmp, base, data, refs, delays, w, h)
            data, kind, progress = convert(dt, 'toApng', name, {})
            t.check(kind == 'image/apng' and progress[-1] == 1, f'{name} to APNG: {len(data)} bytes')
            check_apng(t, tmp, base, data, refs, delays, w, h)

        check_short_frames(t, dt, tmp, flic)

        support = dt.ev("flic.webmSupport('vp9', 400, 240)")
        option = dt.ev(
            f"(() => {{ const o = {P}.shadowRoot.querySelector('option[value=webm-vp9]');"
            " return [o.disabled, o.textContent]; })()"
        )
        print(f'e2e_web_convert: WebCodecs VP9 here: {support}; the option: {option}')
        av1 = dt.ev("flic.webmSupport('av1', 400, 240)")
        print(f'e2e_web_convert: WebCodecs AV1 here: {av1}')
        if support['supported']:
            t.check(option[0] is False, f'the VP9 option is offered: "{option[1]}"')
            codecs = [('vp9', 'V_VP9')] + ([('av1', 'V_AV1')] if av1['supported'] else [])
            for name, (w, h, refs, delays) in files.items():
                for codec, track in codecs:
                    data, kind, progress = convert(dt, 'toWebm', name, {'codec': codec, 'scale': 2})
                    t.check(
                        kind == 'video/webm' and progress[-1] == 1,
                        f'{name} to WebM ({codec.upper()}, scale 2): {len(data)} bytes',
                    )
                    base = name.split('.')[0] + ('' if codec == 'vp9' else '-' + codec)
                    check_webm(t, dt, tmp, base, data, refs, delays, w, h, 2, track)
                    if codec == 'vp9':
                        check_core_container(t, flic, tmp, base, os.path.join(tmp, 'site', name), 2)
        else:
            t.check(
                option[0] is True and support['reason'] in option[1],
                f'no VP9 encoder here: the option is disabled and says why: "{option[1]}"',
            )

        # The element's "Save as": progress, download, the choice remembered.
        downloads = os.path.join(tmp, 'downloads')
        os.makedirs(downloads)
        allow_downloads(dt, downloads)
        dt.navigate(f'{browser.base}/index.html?src=noring.fli', f"{P}.name === 'noring.fli' && {P}.frame >= 0")
        dt.ev(
            f"(() => {{ const s = {P}.shadowRoot.querySelector('select[data-do=format]');"
            " s.value = 'apng'; s.dispatchEvent(new Event('change')); })()"
        )
        # What the progress bar does, as the page sees it: recorded from
        # before the click, so that a conversion quicker than any look from
        # here is seen all the same.
        dt.ev(
            f"""(() => {{
          const p = {P}, bar = p.shadowRoot.querySelector('progress');
          const seen = window.e2eSave = {{ shown: false, converting: false, values: [], hidden: bar.hidden,
                                          hiddenAfter: false, saved: '' }};
          new MutationObserver(() => {{
            seen.hidden = bar.hidden;
            if (!bar.hidden) {{
              seen.shown = true;
              seen.converting = seen.converting || !!p.converting;
              seen.values.push(bar.value);
            }} else if (seen.shown) seen.hiddenAfter = true;
          }}).observe(bar, {{ attributes: true, attributeFilter: ['hidden', 'value'] }});
          p.addEventListener('flic-saved', (e) => {{ seen.saved = e.detail.name; }});
        }})()"""
        )
        dt.ev(f"{P}.shadowRoot.querySelector('[data-do=convert]').click()")
        saved = wait_download(dt, 'noring.png')
        seen = dt.wait('window.e2eSave.hiddenAfter && window.e2eSave')
        t.check(
            seen['shown'] and seen['converting'] and seen['values'] and seen['values'][-1] == 1,
            f'Save as animated PNG: the progress bar shows while it converts, up to '
            f'{seen["values"][-1] if seen["values"] else None} ({len(seen["values"])} values)',
        )
        if t.check(saved and seen['saved'] == 'noring.png', f'Save as animated PNG: noring.png downloaded ({saved})'):
            w, h, refs, _ = files['noring.fli']
            frames = read_apng(saved)[3]
            t.check([f[0] for f in frames] == refs, 'the downloaded noring.png holds every frame')
        t.check(
            seen['hiddenAfter'] and dt.ev(f"{P}.shadowRoot.querySelector('progress').hidden"),
            'the progress bar goes away',
        )
        dt.navigate(None, f"!!{P} && !!{P}.shadowRoot")
        value = dt.ev(f"{P}.shadowRoot.querySelector('select[data-do=format]').value")
        t.check(value == 'apng', f'after a reload the format chosen is still there ({value})')

        errors = script_errors(dt)
        t.check(not errors, 'no script errors' + (f': {errors[0]["params"]["exceptionDetails"]}' if errors else ''))
        return t.finish('e2e_web_convert')
    finally:
        if browser:
            browser.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    on_signals()
    sys.exit(main())
