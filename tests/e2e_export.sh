#!/bin/bash
# flic export's choices as a user makes them: frame ranges and single
# pictures against the whole export (same pictures, same times); crisp
# scaling against the unscaled frames; --format for every kind and for -;
# loop counts read back; WebM read back by libvpx's decoder through
# libwebm's parser (frame count, each frame's time, colours within 2); the
# progress line on a terminal only.
#
# Usage: e2e_export.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3

FLIC=$build/tools/flic
READBACK=$build/tests/flic_readback
[ -x "$FLIC" ] || { echo "e2e_export: $FLIC is missing"; exit 1; }
[ -x "$READBACK" ] || { echo "e2e_export: $READBACK is missing"; exit 1; }
cd "$E2E_TMP" || exit 1

runs() {  # runs WANT_STATUS command...: the command exits with WANT_STATUS
    local want=$1
    shift
    "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" = "$want" ] || { echo "  exit $got, expected $want: $*"; cat err.txt; return 1; }
}
said() { grep -qiF -- "$1" err.txt || { echo "  no '$1' in:"; cat err.txt; return 1; }; }
printed() { grep -qF -- "$1" out.txt || { echo "  no '$1' in:"; cat out.txt; return 1; }; }
# readback FLIC ARGS...: flic_readback, its report in rb.txt
readback() { "$READBACK" "$@" >rb.txt 2>&1 || { cat rb.txt; return 1; }; }

"$FLIC" demo demo.flc >/dev/null     # 320 x 200, 160 frames of 57 ms
"$FLIC" demo demo.fli --fli >/dev/null # the same at 4/70 s a frame
"$FLIC" bench --sample title.flc >/dev/null # 640 x 480

# ---- usage ------------------------------------------------------------------
while IFS='|' read -r status message args; do
    # shellcheck disable=SC2086
    check "flic export $args: status $status, '$message'" \
        eval 'runs "$status" "$FLIC" export '"$args"' && said "$message"'
done <<'EOF_CASES'
2|--frames: '0' is out of range|demo.flc --frames 0-3 x.gif
2|--frames: '5-3' ends before it begins|demo.flc --frames 5-3 x.gif
2|--frame and --frames: give one of them|demo.flc --frame 2 --frames 1-3 x.gif
2|--ring is for the whole animation|demo.flc --ring --frames 1-3 x.gif
2|one PNG picture takes --frame N|demo.flc out.png
2|one PNG picture takes --frame N|demo.flc --format png out.gif
2|--scale: '0' is out of range|demo.flc --scale 0 x.gif
2|--scale and --fit: give one of them|demo.flc --scale 2 --fit 640x480 x.gif
2|--aspect: '16:9' is not 4:3|demo.flc --aspect 16:9 x.gif
2|--fit: 'big' is not a size|demo.flc --fit big x.gif
2|--loop is for GIF, animated PNG and WebP output|demo.flc --loop 2 x.webm
2|--quality is for WebM output|demo.flc --quality 50 x.gif
2|--yuv420 is for WebM output|demo.flc --yuv420 x.webp
1|has 160 frames, so no frame 200|demo.flc --frames 10-200 x.gif
1|has 160 frames, so no frame 161|demo.flc --frame 161 x.png
1|do not fit in 100 x 100 (--fit only enlarges|demo.flc --fit 100x100 x.gif
1|WebP holds pictures of at most 16383 pixels a side, and these are 16640 x 10400 when scaled|demo.flc --scale 52 x.webp
EOF_CASES
check "refused exports leave nothing" test ! -e x.gif -a ! -e x.png -a ! -e x.webp -a ! -e x.webm

# ---- frame ranges and single frames ---------------------------------------------
# Each against the library's frames of that range: the same pictures, and
# times as the kept frames have them.
while IFS='|' read -r opts out range; do
    rm -rf "${out%%/*}"
    # shellcheck disable=SC2086
    check "export $opts $out" runs 0 "$FLIC" export -y $opts demo.flc "$out"
    case $out in
    */) set -- --pngs "$out"*.png ;;
    *.png) set -- --stream "$out" ;;
    *) set -- "$out" ;;
    esac
    check "$out ($opts) reads back as frames $range" readback demo.flc --frames "$range" "$@"
done <<'EOF_CASES'
--frames 10-20|clip.gif|10-20
--frames 10-20|clip.apng|10-20
--frames 10-20|clip.webp|10-20
--frames 150-|tail.apng|150-160
--frames -3|head/|1-3
--frames 10-20|range/|10-20
--frame 1|cover.png|1-1
--frame 160|last.png|160-160
EOF_CASES
check "a folder of a range names each picture by its frame" \
    eval '[ "$(ls range | head -1) $(ls range | tail -1) $(ls range | wc -l)" = "00010.png 00020.png 11" ]'
"$FLIC" export -qy demo.flc whole/
check "--frame 80 is the whole export's 80th picture" \
    eval '"$FLIC" export -qy --frame 80 demo.flc f80.png && cmp -s f80.png whole/00080.png'
readback demo.flc --frames 10-20 clip.apng
check "the range keeps each frame's exact time (57/1000 s)" \
    eval '[ "$(sed -n "s/^exact //p" rb.txt | tr " " "\n" | sort -u)" = "57/1000" ]'
readback demo.flc --frames 10-20 clip.gif
check "a GIF of 11 frames of 57 ms lasts 63 hundredths (627 ms)" python3 -c '
import sys
d = [int(x) for x in open("rb.txt").read().split("\n")[0].split()[3:]]
print("  ", d)
sys.exit(0 if len(d) == 11 and sum(d) == 63 else 1)'

# ---- scaling ------------------------------------------------------------------
# Sizes, and every pixel against the unscaled frames (each output pixel
# shows the source pixel its place falls in); palette outputs stay palette
# pictures.
while IFS='|' read -r file opts size; do
    rm -rf sc
    # shellcheck disable=SC2086
    check "export $opts $file: $size" runs 0 "$FLIC" export -y $opts "$file" sc/
    check "$file $opts: pictures of $size" printed "of ${size/x/ x }"
    check "$file $opts: every pixel from its source pixel" \
        readback "$file" --size "$size" --pngs sc/00001.png sc/00007.png
done <<'EOF_CASES'
demo.flc|--scale 2|640x400
demo.flc|--aspect 4:3|320x240
demo.flc|--aspect 4:3 --scale 3|960x720
demo.flc|--fit 1000x800|960x600
demo.flc|--fit 1000x800 --aspect 4:3|960x720
title.flc|--aspect 4:3|640x480
EOF_CASES
check "--aspect on 640 x 480 says it keeps the shape" said "these are 640 x 480 and keep their shape"
# A picture whose rows all differ, so that each output row names its source.
make_flic still.flc still
"$FLIC" export -qy --aspect 4:3 --frame 1 still.flc a1.png
"$FLIC" export -qy --frame 1 still.flc p1.png
check "--aspect 4:3: each source row whole, every fifth one twice, the palette kept" \
    python3 -c '
import struct, sys, zlib
sys.path.insert(0, sys.argv[1])
from pngfile import read_png_rgba
def ctype(p):
    return open(p, "rb").read()[25]
w, h, a = read_png_rgba("a1.png")
_, sh, s = read_png_rgba("p1.png")
rows = [a[y * w * 4:(y + 1) * w * 4] for y in range(h)]
src = [s[y * w * 4:(y + 1) * w * 4] for y in range(sh)]
# Walk the output rows: each is the current source row or the next one.
k, count, doubled = 0, 0, 0
for r in rows:
    if r != src[k]:
        doubled += count == 2
        assert count in (1, 2), (k, count)
        k, count = k + 1, 0
        assert r == src[k], k
    count += 1
doubled += count == 2
print("  ", h, "rows from", sh, "with", doubled, "twice; colour types", ctype("a1.png"), ctype("p1.png"))
sys.exit(0 if (h, k + 1, doubled) == (240, 200, 40) and ctype("a1.png") == 3 else 1)' "$E2E_SCRIPTS"
"$FLIC" export -qy --scale 2 --aspect 4:3 --frames 1-5 demo.flc sc.gif
check "a scaled GIF reads back against the frames" readback demo.flc --frames 1-5 --size 640x480 sc.gif

# ---- --format for every kind, also on standard output -------------------------
# The kind comes from --format alone (the name says nothing); what is
# written begins as that kind does.
magic() {  # magic FILE KIND: the file begins as KIND does
    python3 -c '
import sys
d = open(sys.argv[1], "rb").read(64)
k = sys.argv[2]
ok = {"gif": d[:6] == b"GIF89a", "png": d[:8] == b"\x89PNG\r\n\x1a\n" and b"acTL" not in d,
      "apng": d[:8] == b"\x89PNG\r\n\x1a\n" and b"acTL" in d,
      "webp": d[:4] == b"RIFF" and d[8:12] == b"WEBP", "webm": d[:4] == b"\x1a\x45\xdf\xa3",
      "flc": d[4:6] == b"\x12\xaf", "fli": d[4:6] == b"\x11\xaf"}[k]
sys.exit(0 if ok else 1)' "$1" "$2"
}
for kind in gif apng webp webm flc fli png; do
    frame=""
    [ $kind = png ] && frame="--frame 3"
    # shellcheck disable=SC2086
    check_step "--format $kind to out.bin" eval '"$FLIC" export -qy --format $kind $frame --frames 1-3 demo.flc out.bin 2>err.txt || true; "$FLIC" export -qy --format '$kind' '"$frame"' demo.flc out.bin'
    check "out.bin is $kind" magic out.bin $kind
    # shellcheck disable=SC2086
    "$FLIC" export -q --format $kind $frame demo.flc - >stdout.bin 2>err.txt
    check "--format $kind to standard output is $kind" magic stdout.bin $kind
done
"$FLIC" export -qy --format flc demo.flc re.flc
# FLI keeps 6 bits a colour component: the FLI demo's colours are exact.
"$FLIC" export -qy --format fli demo.fli re.fli
"$FLIC" export -q demo.flc - >frames.png
"$FLIC" export -q demo.fli - >fli_frames.png
check "FLC written by export shows the frames" readback re.flc --stream frames.png
check "FLI written by export shows the frames" readback re.fli --stream fli_frames.png
"$FLIC" export -q --format flc --frames 5-9 --scale 2 demo.flc - >piped.flc
"$FLIC" export -q piped.flc - >piped.png
check "FLC of a scaled range, through standard output" readback demo.flc --frames 5-9 --size 640x400 --stream piped.png

# ---- loop counts ----------------------------------------------------------------
# --loop N plays N times in all: a GIF stores the repeats after the first
# play (none for one play), animated PNG and WebP the plays.
loops() {  # loops FILE: what the file stores, or "none"
    python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
if d[:3] == b"GIF":
    i = d.find(b"NETSCAPE2.0")
    print("none" if i < 0 else struct.unpack("<H", d[i + 13:i + 15])[0])
elif d[:4] == b"RIFF":
    i = d.find(b"ANIM")
    print(struct.unpack("<H", d[i + 12:i + 14])[0])
else:
    i = d.find(b"acTL")
    print(struct.unpack(">I", d[i + 8:i + 12])[0])' "$1"
}
while IFS='|' read -r kind n want; do
    "$FLIC" export -qy --loop "$n" --frames 1-4 demo.flc "loop.$kind"
    check "--loop $n in $kind stores $want" eval '[ "$(loops loop.'"$kind"')" = "'"$want"'" ]'
done <<'EOF_CASES'
gif|0|0
gif|1|none
gif|3|2
apng|0|0
apng|3|3
webp|0|0
webp|3|3
EOF_CASES
check "a GIF of one play still reads back" readback demo.flc --frames 1-4 loop.gif

# ---- WebM -----------------------------------------------------------------------
# Lossless 4:4:4 by default: every colour within 2 after the codec's
# conversion. Times are each frame's exact start rounded to a millisecond:
# at 4/70 s a frame they never drift.
check "WebM of the FLI demo" runs 0 "$FLIC" export -y demo.fli demo.webm
check_step "reads back: 160 frames, colours within 2" readback demo.fli --near 2 demo.webm
check "4:4:4, the end at 160 x 4/70 s (9143 ms)" grep -q "^end 9143, duration 9143, 4:4:4" rb.txt
check "each frame starts at its exact time rounded" python3 -c '
import sys
starts = [int(x) for x in open("rb.txt").read().split("\n")[0].split()[1:]]
want = [round(i * 4000 / 70) for i in range(160)]
print("  ", starts[:8], "...")
sys.exit(0 if starts == want else 1)'
# The command of the manual: a crisp video at the file's speed.
check "export cutscene.webm --aspect 4:3 --scale 3" runs 0 "$FLIC" export -y demo.flc cut.webm --aspect 4:3 --scale 3 --frames 1-30
check "it is 960 x 720" printed "30 WebM frames of 960 x 720"
check "each pixel from its source, colours within 2" readback demo.flc --frames 1-30 --size 960x720 --near 2 cut.webm
check "a range of frames as WebM starts at 0" eval '"$FLIC" export -qy --frames 100-109 demo.flc r.webm && readback demo.flc --frames 100-109 --near 2 r.webm && grep -q "^starts 0 57 114 " rb.txt && grep -q "^end 570," rb.txt'
check "--yuv420 gives 4:2:0" eval '"$FLIC" export -qy --yuv420 --frames 1-20 demo.flc sub.webm && readback demo.flc --frames 1-20 --near 255 sub.webm && grep -q "4:2:0" rb.txt'
check "--quality 30: lossy, smaller, still 160 frames" eval '"$FLIC" export -qy --quality 30 demo.flc lossy.webm && readback demo.flc --near 255 lossy.webm && [ "$(wc -c <lossy.webm)" -lt "$(wc -c <demo.webm)" ]'
check "one thread gives the same frames" eval '"$FLIC" export -qy --threads 1 --frames 1-40 demo.flc one.webm && readback demo.flc --frames 1-40 --near 2 one.webm'

# ---- progress -------------------------------------------------------------------
# On a terminal: percentage, speed and time left; nothing when standard
# error is a file.
if command -v script >/dev/null 2>&1; then
    script -qec "'$FLIC' export -y --small --threads 1 title.flc prog.gif" /dev/null >tty.txt 2>&1
    check "on a terminal: 'frame N of 675 (P%), F frames/s, S s left'" \
        grep -Eq 'export: frame [0-9]+ of 675 \([0-9]+%\), [0-9]+ frames/s, [0-9]+ (min [0-9]+ )?s left' tty.txt
fi
"$FLIC" export -y --small --threads 1 title.flc prog.gif >out.txt 2>err.txt
check "not on a terminal: no progress line" test ! -s err.txt

finish e2e_export
