#!/bin/bash
# flic thumbnail: the size asked for (320 x 200 at 4:3), from a file of the
# corpus's kind (the demo) and from a damaged one; which frame it shows;
# crisp whole-step enlarging; the errors.
#
# Usage: e2e_thumbnail.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3
T=$E2E_TMP
FLIC=$build/tools/flic
export PYTHONPATH=$E2E_SCRIPTS

# png_is PNG W H: the PNG is W x H.
png_is() {
    python3 - "$@" <<'PY'
import sys
from pngfile import read_png_rgba
w, h, _ = read_png_rgba(sys.argv[1])
if (w, h) != (int(sys.argv[2]), int(sys.argv[3])):
    sys.exit(f'  {sys.argv[1]} is {w} x {h}')
PY
}

# ---- sizes, from the demo and a damaged copy ----------------------------------

"$FLIC" -q demo "$T/demo.flc"
while read -r size w h; do
    check "demo, --size $size: $w x $h" eval \
        '"$FLIC" -q thumbnail --size "$size" "$T/demo.flc" "$T/d$size.png" && png_is "$T/d$size.png" "$w" "$h"'
done <<'EOS'
256 256 192
100 100 75
640 640 480
1 1 1
EOS
check "without --size: 256 x 192" eval '"$FLIC" -q thumbnail "$T/demo.flc" "$T/default.png" && png_is "$T/default.png" 256 192'

size=$(stat -c %s "$T/demo.flc")
head -c $((size / 3)) "$T/demo.flc" >"$T/cut.flc"
"$FLIC" thumbnail --size 128 "$T/cut.flc" "$T/cut.png" 2>"$T/cut.err"
rc=$?
check "damaged file: status 0 and a 128 x 96 PNG (got $rc)" eval '[ "$rc" = 0 ] && png_is "$T/cut.png" 128 96'
check "damaged file: the damage is said" grep -q "cut.flc: .*frame" "$T/cut.err"

# ---- which frame, and how it is scaled ----------------------------------------

# make KIND OUT: small FLC files whose frames the checks below tell apart.
#   few     10 x 5: frame 1 in 2 colours, frame 2 in 20, frame 3 in 30
#   poor    10 x 5: frames of 3, 9 and 5 colours (all under 16)
#   grid    10 x 5: one frame, every pixel a colour of its own
make() {
    python3 - "$1" "$2" <<'PY'
import sys
from flicbytes import color, file, frame, literal
kind, out = sys.argv[1], sys.argv[2]
W, H = 10, 5
pal = []
for i in range(256):
    pal += [(i * 5) & 255, (i * 11) & 255, (255 - i * 3) & 255]
def pic(n):  # n colours: indices 0 .. n-1 over the picture
    return bytes((i % n) for i in range(W * H))
counts = {'few': [2, 20, 30], 'poor': [3, 9, 5], 'grid': [50]}[kind]
frames = [frame([color(pal), literal(pic(counts[0]))])]
frames += [frame([literal(pic(n))]) for n in counts[1:]]
data = file(frames + [frame([])], width=W, height=H, count=len(frames), flags=0, aspect=(0, 0))
open(out, 'wb').write(data)
PY
}
# shows PNG N SCALE: the PNG is the 10 x 5 picture of N colours (above),
# each pixel a SCALE x SCALE block of exactly its colour.
shows() {
    python3 - "$@" <<'PY'
import sys
from pngfile import read_png_rgba
path, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w, h, px = read_png_rgba(path)
if (w, h) != (10 * k, 5 * k):
    sys.exit(f'  {w} x {h}, not {10 * k} x {5 * k}')
for y in range(h):
    for x in range(w):
        i = ((y // k) * 10 + x // k) % n
        want = ((i * 5) & 255, (i * 11) & 255, (255 - i * 3) & 255)
        got = tuple(px[(y * w + x) * 4:(y * w + x) * 4 + 3])
        if got != want:
            sys.exit(f'  pixel ({x}, {y}) is {got}, not {want} (index {i})')
PY
}
for kind in few poor grid; do make "$kind" "$T/$kind.flc"; done
check "the first frame with 16 colours or more (frame 2 of 2, 20, 30)" eval \
    '"$FLIC" -q thumbnail --size 10 "$T/few.flc" "$T/few.png" && shows "$T/few.png" 20 1'
check "none with 16: the one with the most (frame 2 of 3, 9, 5)" eval \
    '"$FLIC" -q thumbnail --size 10 "$T/poor.flc" "$T/poor.png" && shows "$T/poor.png" 9 1'
check "enlarged 4 times: every pixel a 4 x 4 block of its own colour" eval \
    '"$FLIC" -q thumbnail --size 40 "$T/grid.flc" "$T/grid4.png" && shows "$T/grid4.png" 50 4'
check "enlarged by 2.5: 25 x 13" eval \
    '"$FLIC" -q thumbnail --size 25 "$T/grid.flc" "$T/grid25.png" && png_is "$T/grid25.png" 25 13'

# ---- errors --------------------------------------------------------------------

printf 'not an animation' >"$T/not.flc"
"$FLIC" thumbnail "$T/not.flc" "$T/not.png" 2>"$T/not.err"
rc=$?
check "not a FLIC file: status 1, a message, no output (got $rc)" eval \
    '[ "$rc" = 1 ] && grep -q "not.flc" "$T/not.err" && [ ! -e "$T/not.png" ]'
for bad in 0 4097 x; do
    "$FLIC" thumbnail --size "$bad" "$T/demo.flc" "$T/bad.png" 2>"$T/bad.err"
    rc=$?
    check "--size $bad: usage error, status 2 (got $rc)" eval '[ "$rc" = 2 ] && [ ! -e "$T/bad.png" ]'
done
echo keep >"$T/kept.png"
"$FLIC" thumbnail "$T/demo.flc" "$T/kept.png" 2>/dev/null
rc=$?
check "an existing output stays without -y (status $rc)" eval '[ "$rc" = 1 ] && [ "$(cat "$T/kept.png")" = keep ]'
check "-y replaces it" eval '"$FLIC" -q thumbnail -y "$T/demo.flc" "$T/kept.png" && png_is "$T/kept.png" 256 192'

finish e2e_thumbnail
