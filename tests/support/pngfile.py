"""PNG files with zlib alone, for the shell and Python tests: writing 8-bit
pictures of any colour type, and reading them back, as RGBA or as palette
and indices."""
import struct
import zlib


def unfilter(raw, w, h, bpp):
    """The rows of a PNG's decompressed data with its filters undone."""
    stride = w * bpp
    out = bytearray(h * stride)
    prev = bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride : (y + 1) * stride] = line
        prev = line
    return out


def png_chunk(kind, data):
    c = kind + data
    return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xFFFFFFFF)


BYTES_PER_PIXEL = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def write_png(path, w, h, pixels, color_type=3, palette=None, level=6, declare=None):
    """An 8-bit PNG of `pixels` (w * h pixels of the colour type's bytes,
    row after row, unfiltered), compressed at `level`; a palette picture
    (type 3) takes its PLTE from `palette`. `declare` gives other sizes to
    its header than the pixels have."""
    stride = w * BYTES_PER_PIXEL[color_type]
    pixels = bytes(pixels)
    raw = b''.join(b'\0' + pixels[y * stride : (y + 1) * stride] for y in range(h))
    dw, dh = declare or (w, h)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(png_chunk(b'IHDR', struct.pack('>IIBBBBB', dw, dh, 8, color_type, 0, 0, 0)))
        if palette is not None:
            f.write(png_chunk(b'PLTE', bytes(palette)))
        f.write(png_chunk(b'IDAT', zlib.compress(raw, level)))
        f.write(png_chunk(b'IEND', b''))


def read_chunks(path):
    """The header's fields (w, h, depth, colour type, interlace), PLTE, tRNS
    and the decompressed image data of a PNG file."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    at, idat, plte, trns = 8, b'', b'', b''
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at : at + 8])
        body = data[at + 8 : at + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            plte = body
        elif kind == b'tRNS':
            trns = body
        elif kind == b'IDAT':
            idat += body
        at += 12 + n
    return (w, h, depth, ctype, interlace), plte, trns, zlib.decompress(idat)


def read_png_indexed(path):
    """An 8-bit palette PNG: (w, h, palette as (r, g, b) tuples, indices)."""
    (w, h, depth, ctype, interlace), plte, _, raw = read_chunks(path)
    assert depth == 8 and ctype == 3 and interlace == 0, (path, depth, ctype, interlace)
    return w, h, [tuple(plte[3 * i : 3 * i + 3]) for i in range(len(plte) // 3)], bytes(unfilter(raw, w, h, 1))


def read_png_rgba(path):
    """8-bit palette, grey, RGB or RGBA PNG to (w, h, RGBA bytes); also
    reads the helper's raw frames (a line "RGBA w h", then the pixels)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:5] == b'RGBA ':
        head, pixels = data.split(b'\n', 1)
        _, w, h = head.split()
        return int(w), int(h), pixels
    (w, h, depth, ctype, interlace), plte, trns, raw = read_chunks(path)
    assert depth == 8 and interlace == 0, f'{path}: depth {depth}, interlace {interlace}'
    out = unfilter(raw, w, h, BYTES_PER_PIXEL[ctype])
    rgba = bytearray(w * h * 4)
    if ctype == 3:
        lut = [
            bytes(plte[3 * i : 3 * i + 3]) + bytes([trns[i] if i < len(trns) else 255]) for i in range(len(plte) // 3)
        ]
        rgba = b''.join(lut[v] for v in out)
    elif ctype == 6:
        rgba = bytes(out)
    elif ctype == 2:
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = out[0::3], out[1::3], out[2::3], b'\xff' * (w * h)
    elif ctype == 0:
        rgba[0::4] = rgba[1::4] = rgba[2::4] = out
        rgba[3::4] = b'\xff' * (w * h)
    else:
        rgba[0::4] = rgba[1::4] = rgba[2::4] = out[0::2]
        rgba[3::4] = out[1::2]
    return w, h, bytes(rgba)


def read_png_rgb_rows(path):
    """(w, h, rows), each row a list of (r, g, b) tuples."""
    w, h, rgba = read_png_rgba(path)
    return w, h, [[tuple(rgba[(y * w + x) * 4 : (y * w + x) * 4 + 3]) for x in range(w)] for y in range(h)]
