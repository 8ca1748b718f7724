"""PNG files with zlib alone, for the end-to-end tests: writing palette
pictures, and reading 8-bit pictures of every colour type back as RGBA."""
import struct
import zlib


def unfilter(raw, w, h, bpp):
    """The rows of a PNG's decompressed data with its filters undone."""
    stride = w * bpp
    out = bytearray(h * stride)
    prev = bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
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
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def png_chunk(kind, data):
    c = kind + data
    return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)


def write_indexed_png(path, w, h, pixels, palette):
    raw = b''.join(b'\0' + pixels[y * w:(y + 1) * w] for y in range(h))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 3, 0, 0, 0)))
        f.write(png_chunk(b'PLTE', bytes(palette)))
        f.write(png_chunk(b'IDAT', zlib.compress(raw, 1)))
        f.write(png_chunk(b'IEND', b''))


def read_png_rgba(path):
    """8-bit palette, grey, RGB or RGBA PNG to (w, h, RGBA bytes); also
    reads the helper's raw frames (a line "RGBA w h", then the pixels)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:5] == b'RGBA ':
        head, pixels = data.split(b'\n', 1)
        _, w, h = head.split()
        return int(w), int(h), pixels
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    at, idat, plte, trns = 8, b'', b'', b''
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            plte = body
        elif kind == b'tRNS':
            trns = body
        elif kind == b'IDAT':
            idat += body
        at += 12 + n
    assert depth == 8 and interlace == 0, f'{path}: depth {depth}, interlace {interlace}'
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    out = unfilter(raw, w, h, bpp)
    rgba = bytearray(w * h * 4)
    if ctype == 3:
        lut = [bytes(plte[3 * i:3 * i + 3]) + bytes([trns[i] if i < len(trns) else 255])
               for i in range(len(plte) // 3)]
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
    return w, h, [[tuple(rgba[(y * w + x) * 4:(y * w + x) * 4 + 3]) for x in range(w)]
                  for y in range(h)]
