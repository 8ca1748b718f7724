#!/bin/bash
# The flic tool as a user runs it: every subcommand on small files, the
# demo (each chunk type of its variant, deterministic, looping back to its
# first picture), export followed by encode giving back the same frames,
# animated GIF output, and the errors and exit statuses on missing,
# foreign, cut and badly named input.
#
# Usage: e2e_tool.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=../scripts/e2e_lib.sh
. "$src/scripts/e2e_lib.sh"
need python3

FLIC=$build/tools/flic
[ -x "$FLIC" ] || { echo "e2e_tool: $FLIC is missing"; exit 1; }
T=$E2E_TMP
cd "$T" || exit 1

# PNG files written and read with Python's zlib alone: palette PNGs (any
# filter on reading), truecolour PNGs for writing.
cat >png.py <<'PY'
import struct, sys, zlib

def chunk(t, data):
    c = t + data
    return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)

def write(path, w, h, rows, color_type, plte=None):
    raw = b''.join(b'\0' + bytes(r) for r in rows)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, color_type, 0, 0, 0))
    if plte is not None:
        out += chunk(b'PLTE', bytes(plte))
    out += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(path, 'wb').write(out)

def read(path):
    """An 8-bit palette PNG: (w, h, palette as (r, g, b) tuples, indices)."""
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', path
    p, idat, plte = 8, b'', b''
    while p < len(d):
        n, t = struct.unpack('>I4s', d[p:p + 8])
        body = d[p + 8:p + 8 + n]
        if t == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ctype == 3, (path, depth, ctype)
        elif t == b'PLTE':
            plte = body
        elif t == b'IDAT':
            idat += body
        p += 12 + n
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(w)
    for y in range(h):
        f, line = raw[y * (w + 1)], bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        for x in range(w):
            a = line[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pal = [tuple(plte[3 * i:3 * i + 3]) for i in range(len(plte) // 3)]
    return w, h, pal, b''.join(rows)

def colours(path):
    w, h, pal, pix = read(path)
    return [pal[i] for i in pix]

def frame_colour(f, x, y):
    """Frame f of the test animation: 33 x 17, at most 200 colours over all frames."""
    k = (x // 3 + y // 2 + f * 2) % 40
    if f == 3:
        k = 7  # one flat frame
    return ((k * 53) & 255, (k * 97 + f) & 255, (255 - k * 6) & 255)

if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'frames':  # frames DIR: the test animation as RGB PNGs and palette PNGs
        d = sys.argv[2]
        for f in range(6):
            rgb = [[c for x in range(33) for c in frame_colour(f, x, y)] for y in range(17)]
            write(f'{d}/rgb{f}.png', 33, 17, rgb, 2)
            pal = sorted(set(frame_colour(f, x, y) for y in range(17) for x in range(33)))
            idx = {c: i for i, c in enumerate(pal)}
            rows = [[idx[frame_colour(f, x, y)] for x in range(33)] for y in range(17)]
            write(f'{d}/pal{f}.png', 33, 17, rows, 3, [c for p in pal for c in p])
    elif cmd == 'many':  # many OUT N: a 33 x 17 RGB PNG of N colours
        n = int(sys.argv[3])
        rows = [[c for x in range(33) for c in ((y * 33 + x) % n & 255, (y * 33 + x) % n >> 8, 7)] for y in range(17)]
        write(sys.argv[2], 33, 17, rows, 2)
    elif cmd == 'size':  # size OUT W H: a palette PNG of that size
        w, h = int(sys.argv[3]), int(sys.argv[4])
        write(sys.argv[2], w, h, [[0] * w] * h, 3, [0, 0, 0])
    elif cmd == 'check':  # check DIR: exported frames match the test animation at 6 bits
        six = lambda v: ((v >> 2) << 2) | (v >> 6)
        bad = 0
        for f in range(6):
            got = colours(f'{sys.argv[2]}/{f + 1:05d}.png')
            want = [tuple(six(c) for c in frame_colour(f, x, y)) for y in range(17) for x in range(33)]
            if got != want:
                print(f'frame {f + 1} differs'); bad += 1
        sys.exit(1 if bad else 0)
    elif cmd == 'same':  # same A B: two palette PNGs show the same colours
        sys.exit(0 if colours(sys.argv[2]) == colours(sys.argv[3]) else 1)
    elif cmd == 'dark':  # dark PNG: every pixel's colour is near black
        sys.exit(0 if all(max(c) <= 8 for c in colours(sys.argv[2])) else 1)
PY

# The GIF's blocks: image count, delays in hundredths, whether it loops.
cat >gif.py <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:6] == b'GIF89a'
w, h, flags = struct.unpack('<HHB', d[6:11])
p = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
images, delays, loops = 0, [], False
def skip_blocks(p):
    while d[p]:
        p += d[p] + 1
    return p + 1
while d[p] != 0x3B:
    if d[p] == 0x21:
        label = d[p + 1]
        if label == 0xF9:
            delays.append(struct.unpack('<H', d[p + 4:p + 6])[0])
        if label == 0xFF and d[p + 3:p + 14] == b'NETSCAPE2.0':
            loops = True
        p = skip_blocks(p + 2)
    elif d[p] == 0x2C:
        images += 1
        f = d[p + 9]
        p += 10 + (3 << ((f & 7) + 1) if f & 0x80 else 0)
        p = skip_blocks(p + 1)
    else:
        sys.exit(f'bad block 0x{d[p]:02x} at {p}')
print(w, h, images, sum(delays), int(loops))
PY

runs() {  # runs WANT_STATUS command...: the command exits with WANT_STATUS
    local want=$1
    shift
    "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" = "$want" ] || { echo "  exit $got, expected $want: $*"; cat err.txt; return 1; }
}
said() { grep -qF -- "$1" err.txt || { echo "  no '$1' in:"; cat err.txt; return 1; }; }
printed() { grep -qF -- "$1" out.txt || { echo "  no '$1' in:"; cat out.txt; return 1; }; }

# ---- help and usage -----------------------------------------------------
check "flic --help" runs 0 "$FLIC" --help
for c in info export encode demo bench; do
    check "flic $c --help" runs 0 "$FLIC" $c --help
    check "flic $c --help shows its usage" printed "Usage: flic $c"
done
check "no arguments is a usage error" runs 2 "$FLIC"
check "an unknown command is a usage error" runs 2 "$FLIC" frobnicate x
check "and is named" said "frobnicate: unknown command"
check "a missing argument is a usage error" runs 2 "$FLIC" info
check "an unknown option is a usage error" runs 2 "$FLIC" info --colour x
check "--passes 0 is a usage error" runs 2 "$FLIC" bench x --passes 0
check "--delay -1 is a usage error" runs 2 "$FLIC" encode o.flc a.png --delay -1

# ---- demo -----------------------------------------------------------------
check "demo FLC" runs 0 "$FLIC" demo demo.flc
check "demo FLI" runs 0 "$FLIC" demo demo.fli --fli
check "demo reports its size" printed "bytes (raw pixels"
"$FLIC" demo again.flc >/dev/null 2>&1
check "the demo is the same to the byte" cmp -s demo.flc again.flc
"$FLIC" demo named.fli >/dev/null 2>&1
check "a .fli name makes FLI" cmp -s demo.fli named.fli
echo "demo sizes: FLC $(wc -c <demo.flc) bytes, FLI $(wc -c <demo.fli) bytes"

for v in flc fli; do
    check "info --json --frames demo.$v" runs 0 "$FLIC" info --json --frames demo.$v
    check "the demo ($v) holds every chunk type of its variant" python3 - "$v" <<'PY'
import json, sys
v = sys.argv[1]
j = json.load(open('out.txt'))
want = {'flc': {'COLOR_256', 'DELTA_FLC'}, 'fli': {'COLOR_64', 'DELTA_FLI'}}[v] | {'BLACK', 'BYTE_RUN', 'LITERAL'}
frames = j['frame_list']
names = {c['name'] for f in frames for c in f['chunks']}
ok = True
def need(cond, what):
    global ok
    if not cond:
        print('  ' + what); ok = False
need(names == want, f'chunk types {sorted(names)}, expected {sorted(want)}')
need(j['variant'] == v.upper() and j['width'] == 320 and j['height'] == 200, 'variant or size')
need(j['frames'] >= 150 and len(frames) == j['frames'] + 1 and frames[-1]['ring'], 'frame count or ring frame')
need(50 <= j['delay_ms'] <= 70, f"delay {j['delay_ms']} ms")
need(j['file_size'] == j['header_size'] and not j['damaged'] and not j['warnings'], 'header size or warnings')
need([c['name'] for c in frames[0]['chunks']][1:] == ['BLACK'], 'the first picture is BLACK')
need(j['oframe1'] == frames[0]['offset'] and (v == 'fli' or j['oframe2'] == frames[1]['offset']), 'oframe1/oframe2')
need(any(len(f['chunks']) == 1 and f['chunks'][0]['name'].startswith('COLOR') for f in frames), 'palette-only frames')
sys.exit(0 if ok else 1)
PY
done

check "info --frames lists one line per frame" runs 0 "$FLIC" info --frames demo.flc
check "with chunk names and sizes" printed "frame 1 at 128, 800 bytes: COLOR_256 778, BLACK 6"
check "and the ring frame" printed "ring frame at"
check "info of FLI" runs 0 "$FLIC" info demo.fli
check "gives the delay in both units" printed "delay      57 ms (4 x 1/70 s)"

# ---- export, encode, export --------------------------------------------
check "export --ring" runs 0 "$FLIC" export demo.flc ex --ring
check "writes frames + 1 pictures" test "$(ls ex | wc -l)" = 161
check "the ring frame's picture is frame 1's" cmp -s ex/00001.png ex/00161.png
check "the last picture is nearly black (no seam)" python3 png.py dark ex/00160.png
rm ex/00161.png
for v in flc fli; do
    rm -rf a b
    "$FLIC" export demo.$v a >/dev/null 2>&1
    check "encode the exported $v frames" runs 0 "$FLIC" encode re.$v a/*.png --delay 57
    check "export again" runs 0 "$FLIC" export re.$v b
    check "export, encode, export gives the same pictures ($v)" diff -r a b
done
check "export without --ring writes frames pictures" test "$(ls a | wc -l)" = 160

# Frames made here: palette PNGs and truecolour PNGs of the same colours.
python3 png.py frames "$T"
for v in flc fli; do
    for kind in pal rgb; do
        rm -rf x
        check "encode $kind PNGs to $v" runs 0 "$FLIC" encode t_$kind.$v "$T"/${kind}[0-5].png --delay 40
        check "export them" runs 0 "$FLIC" export t_$kind.$v x
        check "$kind PNGs in $v keep their colours (6-bit precision)" python3 png.py check x
    done
done
check "info of an encoded FLI" runs 0 "$FLIC" info t_pal.fli
check "delay 40 ms is 3/70 s, read back as 42 ms" printed "delay      42 ms (3 x 1/70 s)"
echo "test animation (33 x 17 x 6 frames, raw $((33 * 17 * 6)) bytes): palette PNGs to FLC $(wc -c <t_pal.flc) bytes," \
    "FLI $(wc -c <t_pal.fli) bytes"

python3 png.py many many.png 300
check "more than 256 colours is an error" runs 1 "$FLIC" encode m.flc "$T"/rgb0.png many.png
check "naming the frame and the count" said "many.png: the frames use 319 colours together"
check "and writes nothing" test ! -e m.flc
python3 png.py size wide.png 34 17
check "frames of two sizes are an error" runs 1 "$FLIC" encode m.flc "$T"/pal0.png wide.png
check "naming the frame" said "wide.png: 34 x 17, but the first frame is 33 x 17"
check "a missing frame is an error" runs 1 "$FLIC" encode m.flc "$T"/pal0.png nothere.png
check "naming it" said "nothere.png: No such file or directory"
check "an unwritable target is an error" runs 1 "$FLIC" encode nodir/m.flc "$T"/pal0.png
check "with the system's reason" said "nodir/m.flc: No such file or directory"

# ---- GIF ------------------------------------------------------------------
check "export to GIF" runs 0 "$FLIC" export demo.flc demo.gif
check "a looping GIF of every frame, the loop's total time kept" python3 - <<'PY'
import subprocess, sys
w, h, images, total, loops = map(int, subprocess.check_output([sys.executable, 'gif.py', 'demo.gif']).split())
# 160 frames of 57 ms: 912 hundredths in all (single frames are 5 or 6)
ok = (w, h, images, total, loops) == (320, 200, 160, 912, 1)
if not ok:
    print('  ', w, h, images, total, loops)
sys.exit(0 if ok else 1)
PY

# ---- bench ----------------------------------------------------------------
check "bench" runs 0 "$FLIC" bench demo.fli --passes 2
check "reports speed" printed "frames/s"
cat out.txt

# ---- bad input ------------------------------------------------------------
printf 'this is not an animation, only some text that is long enough to fill a header of 128 bytes %.0s' 1 2 >text.flc
head -c 300000 demo.flc >cut.flc
for c in "info" "info --frames" "export" "bench"; do
    dest=""
    [ "${c%% *}" = export ] && dest=out_dir
    check "$c: a missing file" runs 1 "$FLIC" $c missing.flc $dest
    check "$c: says so" said "flic: missing.flc: No such file or directory"
    check "$c: a text file" runs 1 "$FLIC" $c text.flc $dest
    check "$c: is not a flic" said "flic: text.flc: Not a flic file"
    check "$c: a cut file" runs 1 "$FLIC" $c cut.flc $dest
    check "$c: is cut" said "bytes past the end of the file"
done
check "a cut file writes no pictures" test ! -e out_dir/00001.png

# Hostile and odd files, made here byte by byte.
python3 - <<'PY'
import struct
def head(frames, w=8, h=2, t=0xAF12):
    b = bytearray(128)
    struct.pack_into('<iHHHHHHi', b, 0, 0, t, frames, w, h, 8, 0, 50)
    struct.pack_into('<i', b, 80, 128)
    return bytes(b)
def frame(chunks, size=None, count=None):
    body = b''.join(chunks)
    return struct.pack('<iHh8x', 16 + len(body) if size is None else size, 0xF1FA,
                       len(chunks) if count is None else count) + body
def chunk(t, payload, size=None):
    return struct.pack('<iH', 6 + len(payload) if size is None else size, t) + payload
black = chunk(13, b'')
# 65535 frames promised, three of size 0 with 32767 chunks each, then nothing.
open('zeros.flc', 'wb').write(head(65535) + frame([], 0, 32767) * 3)
# A chunk of size 0 in the middle of a frame.
open('chunk0.flc', 'wb').write(head(1) + frame([black, chunk(16, b'', 0), black]) + frame([]))
# An unknown chunk type, otherwise fine.
open('unknown.flc', 'wb').write(head(1) + frame([chunk(99, b'xy'), black]) + frame([]))
# Two frames and no ring frame.
open('noring.flc', 'wb').write(head(2) + frame([black]) + frame([]))
# A few bytes that declare pictures of 32767 x 32767.
open('huge.flc', 'wb').write(head(1, 32767, 32767) + frame([black]) + frame([black]))
PY
check "frames of size 0 promising 65535 frames" runs 1 "$FLIC" info --frames zeros.flc
check "end at the file's end" said "the file ends before frame 4 of 65535"
check "a chunk of size 0" runs 1 "$FLIC" info --frames chunk0.flc
check "does not fit" said "chunk 2 of 3 (LITERAL) at offset 150: its size 0 does not fit in the frame"
check "an unknown chunk type is no damage" runs 0 "$FLIC" info --frames unknown.flc
check "but is named" said "(type 99) at offset 144: unknown chunk type"
check "and listed" printed "frame 1 at 128, 30 bytes: type 99 8, BLACK 6"
check "no ring frame" runs 1 "$FLIC" info noring.flc
check "is reported" said "no ring frame: the file ends after frame 2"
check "export does without it" runs 0 "$FLIC" export noring.flc nr
check "but not with --ring" runs 1 "$FLIC" export noring.flc nr2 --ring
check "pictures too large to decode" runs 1 "$FLIC" export huge.flc hg
check "are refused before any work" said "huge.flc: pictures of 32767 x 32767 are larger than this tool decodes"
check "a file given as the folder" runs 1 "$FLIC" export demo.flc text.flc
check "is refused" said "text.flc: not a folder"

finish e2e_tool
