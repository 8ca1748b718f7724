"""Our own decoders for what the web page's converters write, for reading
them back in the tests: animated GIF (LZW) and animated PNG (zlib), each
composed frame by frame as a viewer shows it, and a walk over a WebM file's
blocks. Each gives what the viewer shows, not what the file happens to hold,
so that a wrong offset, transparency or disposal shows as wrong pixels."""
import struct
import zlib

from pngfile import unfilter


def ebml_vint(d, at, keep_marker=False):
    """The EBML variable-length number at `at` in `d` (an element id with
    `keep_marker`): (value, where the next field starts)."""
    first = d[at]
    n = 1
    while n <= 8 and not first & (0x80 >> (n - 1)):
        n += 1
    v = first if keep_marker else first & (0xFF >> n)
    for k in range(1, n):
        v = (v << 8) | d[at + k]
    return v, at + n


def _lzw(data, min_size, count):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    size = min_size + 1
    table = [bytes([i]) for i in range(clear)] + [b'', b'']
    prev = None
    acc = bits = 0
    for byte in data:
        acc |= byte << bits
        bits += 8
        while bits >= size:
            code = acc & ((1 << size) - 1)
            acc >>= size
            bits -= size
            if code == clear:
                size = min_size + 1
                table = table[: end + 1]
                prev = None
                continue
            if code == end:
                return bytes(out[:count])
            if code < len(table):
                entry = table[code]
                if prev is not None:
                    table.append(prev + entry[:1])
            elif prev is not None and code == len(table):
                entry = prev + prev[:1]
                table.append(entry)
            else:
                raise ValueError(f'GIF: LZW code {code} out of range')
            out += entry
            prev = entry
            if len(table) == (1 << size) and size < 12:
                size += 1
    return bytes(out[:count])


def read_gif(path):
    """Returns (width, height, loop, [(rgba, delay in hundredths, (x, y, w, h))])."""
    with open(path, 'rb') as f:
        d = f.read()
    assert d[:6] in (b'GIF87a', b'GIF89a'), f'{path}: not a GIF'
    w, h, packed, _bg, _aspect = struct.unpack('<HHBBB', d[6:13])
    at = 13
    gct = None
    if packed & 0x80:
        n = 2 << (packed & 7)
        gct = d[at : at + 3 * n]
        at += 3 * n
    canvas = bytearray(w * h * 4)
    frames, loop = [], None
    gce = (0, 0, None)  # disposal, delay, transparent index
    while True:
        kind = d[at]
        at += 1
        if kind == 0x3B:
            break
        if kind == 0x21:
            label = d[at]
            at += 1
            blocks = []
            while d[at]:
                blocks.append(d[at + 1 : at + 1 + d[at]])
                at += 1 + d[at]
            at += 1
            if label == 0xF9:
                p, delay, ti = struct.unpack('<BHB', blocks[0][:4])
                gce = ((p >> 2) & 7, delay, ti if p & 1 else None)
            elif label == 0xFF and blocks and blocks[0][:11] == b'NETSCAPE2.0':
                loop = struct.unpack('<H', blocks[1][1:3])[0]
            continue
        assert kind == 0x2C, f'{path}: block {kind:#x} at {at - 1}'
        x, y, fw, fh, p = struct.unpack('<HHHHB', d[at : at + 9])
        at += 9
        table = gct
        if p & 0x80:
            n = 2 << (p & 7)
            table = d[at : at + 3 * n]
            at += 3 * n
        assert not p & 0x40, 'interlaced frames are not written by the page'
        min_size = d[at]
        at += 1
        data = bytearray()
        while d[at]:
            data += d[at + 1 : at + 1 + d[at]]
            at += 1 + d[at]
        at += 1
        idx = _lzw(bytes(data), min_size, fw * fh)
        assert len(idx) == fw * fh, f'{path}: frame {len(frames) + 1}: {len(idx)} of {fw * fh} pixels'
        disposal, delay, ti = gce
        before = bytes(canvas)
        for j in range(fh):
            for i in range(fw):
                v = idx[j * fw + i]
                if v == ti or x + i >= w or y + j >= h:
                    continue
                o = ((y + j) * w + x + i) * 4
                canvas[o : o + 4] = table[3 * v : 3 * v + 3] + b'\xff'
        frames.append((bytes(canvas), delay, (x, y, fw, fh)))
        if disposal == 2:
            for j in range(fh):
                o = ((y + j) * w + x) * 4
                canvas[o : o + fw * 4] = bytes(fw * 4)
        elif disposal == 3:
            canvas[:] = before
        gce = (0, 0, None)
    return w, h, loop, frames


def read_apng(path):
    """Returns (width, height, plays, [(rgba, (delay_num, delay_den), (x, y, w, h))]).
    8-bit RGBA, RGB or palette, with their tRNS, as the tool and the page write it."""
    with open(path, 'rb') as f:
        d = f.read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', f'{path}: not a PNG'
    at, seq = 8, 0
    chunks = []
    while at < len(d):
        n, kind = struct.unpack('>I4s', d[at : at + 8])
        body = d[at + 8 : at + 8 + n]
        crc = struct.unpack('>I', d[at + 8 + n : at + 12 + n])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f'{path}: {kind} CRC'
        chunks.append((kind, body))
        at += 12 + n
    w, h, depth, ctype = struct.unpack('>IIBB', chunks[0][1][:10])
    assert chunks[0][0] == b'IHDR' and depth == 8 and ctype in (2, 3, 6), f'{path}: not 8-bit RGBA, RGB or palette'
    actl = [b for k, b in chunks if k == b'acTL']
    assert actl, f'{path}: no acTL, not animated'
    count, plays = struct.unpack('>II', actl[0])
    # Frames: an fcTL, then its IDAT or fdAT chunks.
    frames_raw = []
    for kind, body in chunks:
        if kind == b'fcTL':
            s, fw, fh, x, y, num, den, dop, bop = struct.unpack('>IIIIIHHBB', body)
            assert s == seq, f'{path}: sequence {s}, expected {seq}'
            seq += 1
            frames_raw.append([(fw, fh, x, y, num, den, dop, bop), b''])
        elif kind == b'IDAT':
            frames_raw[-1][1] += body
        elif kind == b'fdAT':
            assert struct.unpack('>I', body[:4])[0] == seq, f'{path}: fdAT sequence'
            seq += 1
            frames_raw[-1][1] += body[4:]
    assert len(frames_raw) == count, f'{path}: acTL says {count}, {len(frames_raw)} frames'
    trns = b''.join(b for k, b in chunks if k == b'tRNS')
    if ctype == 3:
        plte = b''.join(b for k, b in chunks if k == b'PLTE')
        alpha = trns + b'\xff' * (256 - len(trns))
        lut = [plte[3 * i : 3 * i + 3] + alpha[i : i + 1] for i in range(len(plte) // 3)]
    key = bytes(trns[1::2]) if ctype == 2 and len(trns) == 6 else None

    def as_rgba(px):
        if ctype == 6:
            return px
        if ctype == 3:
            return b''.join(lut[i] for i in px)
        return b''.join(px[i : i + 3] + (b'\x00' if px[i : i + 3] == key else b'\xff') for i in range(0, len(px), 3))

    canvas = bytearray(w * h * 4)
    frames = []
    for (fw, fh, x, y, num, den, dop, bop), data in frames_raw:
        assert x + fw <= w and y + fh <= h, f'{path}: a frame outside the picture'
        px = as_rgba(unfilter(zlib.decompress(data), fw, fh, {2: 3, 3: 1, 6: 4}[ctype]))
        before = bytes(canvas)
        for j in range(fh):
            for i in range(fw):
                s = px[(j * fw + i) * 4 : (j * fw + i) * 4 + 4]
                o = ((y + j) * w + x + i) * 4
                if bop == 0 or s[3] == 255:
                    canvas[o : o + 4] = s
                elif s[3]:
                    a = s[3] / 255
                    canvas[o : o + 4] = bytes(round(s[k] * a + canvas[o + k] * (1 - a)) for k in range(3)) + b'\xff'
        frames.append((bytes(canvas), (num, den or 100), (x, y, fw, fh)))
        if dop == 1:
            for j in range(fh):
                o = ((y + j) * w + x) * 4
                canvas[o : o + fw * 4] = bytes(fw * 4)
        elif dop == 2:
            canvas[:] = before
    return w, h, plays, frames


def webm_read(path):
    """A WebM file as the page and the tool write it (one video track,
    SimpleBlocks or Blocks in BlockGroups, without lacing): (track, blocks),
    the track's {'codec', 'width', 'height', 'duration', 'private'} (the
    segment's Duration in ms, None if absent; the CodecPrivate's bytes, None
    if absent) and its blocks [(timecode in ms, key frame, offset, size)],
    where offset and size place the block's frame data in the file (a Block
    is a key frame when its group has no ReferenceBlock). The track's 'colour' is
    its Colour element as WebCodecs names it ({'matrix', 'transfer',
    'primaries', 'fullRange'}, as far as it says), or None."""
    with open(path, 'rb') as f:
        d = f.read()

    def vint(at, keep_marker=False):
        return ebml_vint(d, at, keep_marker)

    blocks = []
    track = {'codec': None, 'width': None, 'height': None, 'duration': None, 'colour': None, 'private': None}
    # Segment, Cluster, Info, Tracks, TrackEntry, Video, Colour
    containers = {0x18538067, 0x1F43B675, 0x1549A966, 0x1654AE6B, 0xAE, 0xE0, 0x55B0}
    # Colour's elements (ISO/IEC 23091-2 code points) as WebCodecs' names.
    colour = {
        0x55B1: ('matrix', {0: 'rgb', 1: 'bt709', 5: 'bt470bg', 6: 'smpte170m'}),
        0x55BA: ('transfer', {1: 'bt709', 6: 'smpte170m', 13: 'iec61966-2-1'}),
        0x55BB: ('primaries', {1: 'bt709', 5: 'bt470bg', 6: 'smpte170m'}),
        0x55B9: ('fullRange', {1: False, 2: True}),
    }
    cluster_time = 0

    def uint(at, size):
        return int.from_bytes(d[at : at + size], 'big')

    def group_refers(at, end):
        """Whether a ReferenceBlock follows in the group from `at` to `end`."""
        while at < end:
            ident, at = vint(at, keep_marker=True)
            size, at = vint(at)
            if ident == 0xFB:
                return True
            at += size
        return False

    def walk(at, end):
        nonlocal cluster_time
        while at < end:
            ident, at = vint(at, keep_marker=True)
            size, at = vint(at)
            if ident in containers:
                walk(at, min(end, at + size))
            elif ident == 0xE7:  # the cluster's timecode
                cluster_time = uint(at, size)
            elif ident in (0xA3, 0xA1):  # SimpleBlock, or a BlockGroup's Block
                _, p = vint(at)
                rel = struct.unpack('>h', d[p : p + 2])[0]
                flags = d[p + 2]
                if flags & 0x06:
                    raise ValueError(f'{path}: a laced block at {at}')
                key = bool(flags & 0x80) if ident == 0xA3 else not group_refers(at + size, end)
                blocks.append((cluster_time + rel, key, p + 3, at + size - (p + 3)))
            elif ident == 0xA0:  # BlockGroup
                walk(at, min(end, at + size))
            elif ident == 0x63A2:  # CodecPrivate
                track['private'] = d[at : at + size]
            elif ident == 0x4489:  # Duration
                track['duration'] = struct.unpack('>d' if size == 8 else '>f', d[at : at + size])[0]
            elif ident == 0x86:  # CodecID
                track['codec'] = d[at : at + size].decode('ascii')
            elif ident == 0xB0:  # PixelWidth
                track['width'] = uint(at, size)
            elif ident == 0xBA:  # PixelHeight
                track['height'] = uint(at, size)
            elif ident in colour:
                key, names = colour[ident]
                if uint(at, size) in names:
                    track['colour'] = dict(track['colour'] or {}, **{key: names[uint(at, size)]})
            at += size

    walk(0, len(d))
    return track, blocks


def webm_layout(path):
    """A WebM file's elements in order, [(depth, ID, value)]: a master
    element's value is None, a block's its track, time and flags (not its
    frame's bytes), a cue's cluster position None (it follows the frames'
    sizes), every other element's its bytes."""
    with open(path, 'rb') as f:
        d = f.read()
    masters = {
        0x1A45DFA3, 0x18538067, 0x1549A966, 0x1654AE6B, 0xAE, 0xE0, 0x55B0,
        0x1C53BB6B, 0xBB, 0xB7, 0x1F43B675, 0xA0,
    }  # fmt: skip

    def vint(at, keep_marker=False):
        return ebml_vint(d, at, keep_marker)

    out = []

    def walk(at, end, depth):
        while at < end:
            ident, at = vint(at, keep_marker=True)
            size, at = vint(at)
            if ident in masters:
                out.append((depth, ident, None))
                walk(at, min(end, at + size), depth + 1)
            elif ident in (0xA3, 0xA1):
                _, p = vint(at)
                out.append((depth, ident, d[at : p + 3]))
            else:
                out.append((depth, ident, None if ident == 0xF1 else d[at : at + size]))
            at += size

    walk(0, len(d), 0)
    return out


def webm_blocks(path):
    """The video blocks of a WebM file: [(timecode in ms, key frame, offset,
    size)] (see webm_read)."""
    return webm_read(path)[1]
