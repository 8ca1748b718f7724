#!/bin/bash
# flic export's bytes, kept: every kind of output (PNG folder, pattern,
# stream and single picture, GIF, APNG, WebP, WebM, FLC, FLI) and the
# options that change bytes, on the demo and three scenes made here, each
# output's SHA-256 compared with tests/data/export_digests.txt. A change
# that means to change a format's bytes renews that file (its header says
# how); any other change must leave every line as it is.
#
# Usage: e2e_export_bytes.sh BUILD_DIR SOURCE_DIR [--renew]
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
renew=$3
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3 sha256sum

FLIC=$build/tools/flic
DIGESTS=$src/tests/data/export_digests.txt
[ -x "$FLIC" ] || { echo "e2e_export_bytes: $FLIC is missing"; exit 1; }
cd "$E2E_TMP" || exit 1

# ---- the scenes ---------------------------------------------------------------
# demo:   the built-in demo, 320 x 200, 160 frames of 57 ms
# sprite: 97 x 61 (odd sides), 24 frames of 10 ms (shorter than GIF's
#         hundredths), a block moving over a still background, one palette
#         of which indices 200 to 255 are never shown
# fade:   64 x 48, 12 frames of 100 ms, a new palette every frame and a
#         small change in some frames only
# noise:  130 x 90 FLI, 8 frames, every index shown, most pixels changing
"$FLIC" demo demo.flc >/dev/null || exit 1
PYTHONPATH=$E2E_SCRIPTS python3 - <<'PY' || exit 1
import os
from pngfile import write_png

def scene(name, w, h, frames, draw, palette):
    os.mkdir(name)
    for f in range(frames):
        write_png(f'{name}/{f:03d}.png', w, h, draw(f, w, h), palette=palette(f), level=1)

def sprite(f, w, h):
    px = [(x + 2 * y) % 150 for y in range(h) for x in range(w)]
    bx, by = (5 * f) % (w - 9), (3 * f) % (h - 7)
    for y in range(by, by + 7):
        for x in range(bx, bx + 9):
            px[y * w + x] = 150 + (f % 50)
    return px

def fade(f, w, h):
    px = [(x // 4 + 16 * (y // 6)) & 255 for y in range(h) for x in range(w)]
    if f % 3 == 0:
        for x in range(w):
            px[(f * 3) % h * w + x] = 7
    return px

def noise(f, w, h):
    seed, px = 12345 + f, []
    for y in range(h):
        for x in range(w):
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            px.append((seed >> 16) & 255 if y % 16 else (x + y) & 255)
    return px

fixed = [c for i in range(256) for c in (i, (i * 5) & 255, 255 - i)]
scene('sprite', 97, 61, 24, sprite, lambda f: fixed)
scene('fade', 64, 48, 12, fade,
      lambda f: [c for i in range(256) for c in ((i + 9 * f) & 255, (i * 3) & 255, (8 * f) & 255)])
scene('noise', 130, 90, 8, noise, lambda f: fixed)
PY
"$FLIC" encode -q -o sprite.flc sprite --delay 10 &&
    "$FLIC" encode -q -o fade.flc fade --delay 100 &&
    "$FLIC" encode -q -o noise.fli noise --fli --delay 57 || exit 1

# ---- the outputs ----------------------------------------------------------------
# NAME|INPUT|OUT|OPTIONS: `flic export INPUT OUT OPTIONS`; OUT - is standard
# output. WebM is coded in segments whose length follows the threads, so
# its cases name them.
cases() {
    local s in few
    for s in demo sprite fade noise; do
        in=$s.flc few=
        [ $s = noise ] && in=noise.fli
        [ $s = demo ] && few="--frames 1-24" # WebP of all 160 takes long
        cat <<EOF
$s.folder|$in|folder|
$s.pattern|$in|pattern/f%03d.png|
$s.stream|$in|-|
$s.picture|$in|one.png|--frame 3
$s.gif|$in|out.gif|
$s.gif-small|$in|out.gif|--small
$s.apng|$in|out.apng|
$s.apng-small|$in|out.apng|--small
$s.webp|$in|out.webp|$few
$s.webm|$in|out.webm|--threads 2
$s.flc|$in|out.flc|
$s.fli|$in|out.fli|
EOF
    done
    cat <<'EOF'
demo.folder-scale|demo.flc|folder|--scale 2 --frames 1-10
demo.gif-aspect|demo.flc|out.gif|--aspect 4:3 --frames 1-20
demo.gif-loop|demo.flc|out.gif|--loop 3 --frames 1-5
demo.apng-loop|demo.flc|out.apng|--loop 2 --frames 1-5
demo.webp-loop|demo.flc|out.webp|--loop 1 --frames 1-5
demo.webp-small|demo.flc|out.webp|--small --frames 1-6
demo.webm-quality|demo.flc|out.webm|--quality 40 --threads 2 --frames 1-40
demo.webm-yuv420|demo.flc|out.webm|--yuv420 --threads 2 --frames 1-40
demo.webm-small|demo.flc|out.webm|--small --threads 2 --frames 1-20
demo.flc-ring|demo.flc|out.flc|--ring
demo.flc-range|demo.flc|out.flc|--frames 30-45
sprite.gif-transparent|sprite.flc|out.gif|--transparent-index 0
sprite.gif-scale|sprite.flc|out.gif|--scale 3
sprite.apng-scale|sprite.flc|out.apng|--scale 2
sprite.apng-animated|sprite.flc|out.png|--animated
sprite.webp-small|sprite.flc|out.webp|--small
sprite.webm-quality|sprite.flc|out.webm|--quality 10 --threads 1
sprite.fli-scale|sprite.flc|out.fli|--scale 2
fade.gif-transparent|fade.flc|out.gif|--transparent-index 7 --small
fade.webp-small|fade.flc|out.webp|--small
fade.webm-yuv420|fade.flc|out.webm|--yuv420 --threads 1
fade.flc-ring|fade.flc|out.flc|--ring
noise.gif-stream|noise.fli|-|--format gif
noise.apng-stream|noise.fli|-|--format apng
noise.webp-stream|noise.fli|-|--format webp --small
noise.flc-stream|noise.fli|-|--format flc
noise.apng-ring|noise.fli|out.apng|--ring --small
EOF
}

# digest OUT: one SHA-256 for a file, standard output (out.bin) or a folder
# (its files' names and digests, in name order).
digest() {
    if [ "$1" = - ]; then
        sha256sum <out.bin | cut -d' ' -f1
    elif [ -d "$1" ]; then
        (cd "$1" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum) | sha256sum | cut -d' ' -f1
    else
        local dir=${1%/*}
        [ "$dir" = "$1" ] || { digest "$dir"; return; }
        sha256sum <"$1" | cut -d' ' -f1
    fi
}

got=$E2E_TMP/digests
: >"$got"
while IFS='|' read -r name in out opts; do
    rm -rf folder pattern one.png out.* out.bin
    # shellcheck disable=SC2086
    if ! "$FLIC" export -q "$in" "$out" $opts >out.bin 2>err.txt; then
        fail "$name: flic export $in $out $opts failed: $(head -c 300 err.txt)"
        continue
    fi
    echo "$name $(digest "$out")" >>"$got"
done < <(cases)

if [ "$renew" = --renew ]; then
    [ "$E2E_FAILED" = 0 ] || exit 1
    {
        sed -n '/^#/p' "$DIGESTS"
        cat "$got"
    } >"$DIGESTS.new" && mv "$DIGESTS.new" "$DIGESTS"
    echo "e2e_export_bytes: $(wc -l <"$got") digests written to $DIGESTS"
    exit 0
fi

# Every case has its line, and every line its case.
while read -r name sum; do
    want=$(awk -v n="$name" '$1 == n { print $2 }' "$DIGESTS")
    if [ -z "$want" ]; then
        fail "$name: no digest in $DIGESTS"
    elif [ "$want" != "$sum" ]; then
        fail "$name: bytes changed ($sum, kept $want)"
    else
        pass "$name"
    fi
done <"$got"
while read -r name _; do
    grep -q "^$name " "$got" || fail "$name: kept in $DIGESTS but no case makes it"
done < <(grep -v '^#' "$DIGESTS")

finish e2e_export_bytes
