#!/bin/bash
# The flic tool as a user runs it, on files made here: usage and help; no
# command losing a file the user had (refused targets, full disks, signals);
# every output format read back with its own reader and compared with the
# frames; GIF timing; encoding palette, truecolour and see-through
# pictures; info on several files, standard input and JSON.
#
# Usage: e2e_tool.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3

FLIC=$build/tools/flic
READBACK=$build/tests/flic_readback
[ -x "$FLIC" ] || { echo "e2e_tool: $FLIC is missing"; exit 1; }
[ -x "$READBACK" ] || { echo "e2e_tool: $READBACK is missing"; exit 1; }
T=$E2E_TMP
cd "$T" || exit 1

# PNG pictures for encode, and checks of the pictures export gives back
# (tests/support/pngfile.py writes and reads them).
export PYTHONPATH=$E2E_SCRIPTS
cat >png.py <<'PY'
import os, sys
from pngfile import read_png_indexed as read, write_png


def pixels(rows):
    return b''.join(bytes(r) for r in rows)


def colour(f, x, y, n):
    """Frame f of the test animations, 33 x 17: n colours over all frames."""
    k = (x // 3 + y // 2 + f * 2 + (x * y if n > 256 else 0)) % n
    return ((k * 53) & 255, (k * 97 + k // 256) & 255, (255 - k * 6) & 255)

cmd = sys.argv[1]
if cmd == 'rgb':  # rgb DIR FRAMES COLOURS [rgba]: truecolour frames (opaque RGBA with rgba)
    d, frames, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    alpha = sys.argv[5:] == ['rgba']
    os.makedirs(d, exist_ok=True)
    for f in range(frames):
        rows = [[c for x in range(33) for c in colour(f, x, y, n) + ((255,) if alpha else ())]
                for y in range(17)]
        write_png(f'{d}/f{f:03d}.png', 33, 17, pixels(rows), 6 if alpha else 2)
elif cmd == 'pal':  # pal DIR FRAMES: palette frames, each with its own palette
    d, frames = sys.argv[2], int(sys.argv[3])
    os.makedirs(d, exist_ok=True)
    for f in range(frames):
        pal = sorted(set(colour(f, x, y, 40) for y in range(17) for x in range(33)))
        idx = {c: i for i, c in enumerate(pal)}
        rows = [[idx[colour(f, x, y, 40)] for x in range(33)] for y in range(17)]
        write_png(f'{d}/p{f:03d}.png', 33, 17, pixels(rows), 3, [c for p in pal for c in p])
elif cmd == 'rgba':  # rgba DIR: three frames, every fourth pixel see-through
    os.makedirs(sys.argv[2], exist_ok=True)
    for f in range(3):
        rows = [[c for x in range(16) for c in ((200, 10 * f, 10, 255) if (x + y + f) % 4 else (0, 0, 0, 0))] for y in range(8)]
        write_png(f'{sys.argv[2]}/a{f}.png', 16, 8, pixels(rows), 6)
elif cmd == 'bomb':  # bomb OUT: a tiny PNG that declares 30000 x 30000
    write_png(sys.argv[2], 1, 1, [0], 3, [0, 0, 0], declare=(30000, 30000))
elif cmd == 'exact':  # exact DIR FRAMES COLOURS: exported pictures show the frames' colours
    d, frames, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    for f in range(frames):
        w, h, pal, pix = read(f'{d}/{f + 1:05d}.png')
        want = [colour(f, x, y, n) for y in range(17) for x in range(33)]
        if [pal[i] for i in pix] != want:
            sys.exit(f'picture {f + 1} differs')
elif cmd == 'order':  # order DIR FRAMES COLOURS: the exact palette, not a quantizer's
    # Entry k is the k-th colour to appear (frame after frame, row after
    # row), and every index is that colour's entry.
    d, frames, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    seen = {}
    for f in range(frames):
        for y in range(17):
            for x in range(33):
                seen.setdefault(colour(f, x, y, n), len(seen))
    order = sorted(seen, key=seen.get)
    for f in range(frames):
        w, h, pal, pix = read(f'{d}/{f + 1:05d}.png')
        if pal[:len(order)] != order:
            sys.exit(f'picture {f + 1}: the palette is not the colours in the order they appear')
        if list(pix) != [seen[colour(f, x, y, n)] for y in range(17) for x in range(33)]:
            sys.exit(f'picture {f + 1}: an index is not its colour\'s entry')
elif cmd == 'near':  # near DIR FRAMES COLOURS: the pictures are close to the frames
    d, frames, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    worst = 0
    for f in range(frames):
        w, h, pal, pix = read(f'{d}/{f + 1:05d}.png')
        want = [colour(f, x, y, n) for y in range(17) for x in range(33)]
        err = sum(abs(a - b) for i, c in zip(pix, want) for a, b in zip(pal[i], c)) / (3 * len(pix))
        worst = max(worst, err)
    print(f'mean error per component at worst {worst:.2f}')
    sys.exit(0 if worst < 12 else 1)
elif cmd == 'keyed':  # keyed DIR: index 0 exactly where the frames are see-through
    for f in range(3):
        w, h, pal, pix = read(f'{sys.argv[2]}/{f + 1:05d}.png')
        if any((pix[y * 16 + x] == 0) != ((x + y + f) % 4 == 0) for y in range(8) for x in range(16)):
            sys.exit(f'picture {f + 1}: index 0 is not where the see-through pixels were')
PY

# A FLIC file built byte by byte (tests/support/flicbytes.py): frames
# holding one BLACK chunk each.
cat >flc.py <<'PY'
import sys
from flicbytes import BLACK, chunk, frame, header
black = chunk(BLACK, b'')
kind = sys.argv[1]
width = 8
if kind == 'noring':   # two frames, no ring frame: harmless
    body, n = frame([black]) + frame([black]), 2
elif kind == 'padded':  # an odd-sized unknown chunk with its padding byte: harmless
    body, n = frame([chunk(99, b'xyz', pad=True), black]) + frame([black]) + frame([]), 2
elif kind.startswith('wide'):  # wideN: one black frame and its ring frame, N x 2 pixels
    body, n, width = frame([black]) + frame([]), 1, int(kind[4:])
head = header(frames=n, width=width, height=2, speed=50, size=128 + len(body), oframe1=128,
              flags=0, aspect=(0, 0))
open(sys.argv[2], 'wb').write(head + body)
PY

runs() {  # runs WANT_STATUS command...: the command exits with WANT_STATUS
    local want=$1
    shift
    "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" = "$want" ] || { echo "  exit $got, expected $want: $*"; cat err.txt; return 1; }
}
said() { grep -qiF -- "$1" err.txt || { echo "  no '$1' in:"; cat err.txt; return 1; }; }
printed() { grep -qF -- "$1" out.txt || { echo "  no '$1' in:"; cat out.txt; return 1; }; }
# Nothing of a run is left: no private folder of the tool anywhere here.
no_leftovers() {
    local left
    left=$(find . -name '.*.flic-*')
    [ -z "$left" ] || { echo "  left behind: $left"; return 1; }
}
sum_of() { find "$1" -type f -exec md5sum {} + 2>/dev/null | sort | md5sum; }

"$FLIC" demo demo.flc >/dev/null
"$FLIC" demo demo.fli --fli >/dev/null
"$FLIC" bench --sample title.flc >/dev/null
"$FLIC" export demo.flc demo_frames >/dev/null

# ---- usage and help -------------------------------------------------------
for c in info export encode demo bench play; do
    check "flic $c --help" runs 0 "$FLIC" $c --help
    check "flic $c --help reads as prose: no type names, options described in lower case" python3 -c '
import re, sys; t = open("out.txt").read()
bad = [w for w in ("UINT", "TEXT", "FLOAT", "INT", "[0 -", " in [") if re.search(r"(^|[^A-Za-z])" + re.escape(w), t)]
bad += [l for l in t.splitlines() if re.match(r"^  -.*?  +[A-Z][a-z]", l)]
print("  ", bad) if bad else None
sys.exit(1 if bad else 0)'
    check "flic $c --help: every command takes -q, -v and -h" \
        eval 'printed "-q,--quiet" && printed "-v,--verbose" && printed "-h,--help"'
done
for v in --version -V; do
    check "$v" runs 0 "$FLIC" $v
    check "$v names the tool's and the library's versions" printed "flic 2.1.0 (libflic 2."
done
while IFS='|' read -r status message args; do
    # shellcheck disable=SC2086
    check "usage: flic $args" runs "$status" "$FLIC" $args
    check "usage: flic $args says '$message'" said "$message"
done <<'EOF'
2|unknown command|frobnicate x
2|run 'flic info --help'|info
2|run 'flic info --help'|info --colour demo.flc
2|--delay: 'abc' is not a number|encode -o x.flc demo.flc --delay abc
2|--fps: 'fast' is not a number|encode -o x.flc demo.flc --fps fast
2|-o out is required|encode f01.png f02.png f03.png
2|rounds to 0|encode -o x.fli demo.flc --delay 1
2|not a kind of output|export demo.flc out.mp4
2|run 'flic export --help'|export demo.flc out.png
2|--threads: '0' is out of range|export demo.flc out.gif --threads 0
2|--passes: 'x' is not a number|bench demo.flc --passes x
2|flic: unknown option --versoin|--versoin
2|flic: info: unknown option --bogus|info --bogus demo.flc
2|flic: export: unknown option -z (in -yz)|export -yz demo.flc x.gif
2|flic: play: --speed: '100' is out of range (0.015625 to 64)|play --speed 100 demo.flc
2|flic: play: --scale: 'big' is not a number|play --scale big demo.flc
2|flic: play: --start: '0' is out of range (1 to 65536)|play --start 0 demo.flc
2|flic: export: --format: 'bmp' is not one of png, gif, apng, webp, webm, flc, fli|export --format bmp demo.flc x
2|flic: info: --format: 'xml' is not one of text, json|info --format xml demo.flc
2|flic: encode: --format: 'gif' is not one of flc, fli|encode --format gif -o x.flc f01.png
2|flic: bench: --format: 'bmp' is not one of png, gif, apng, webp, webm|bench demo.flc --format bmp
EOF
check "no arguments is a usage error" runs 2 "$FLIC"
# The viewer names the program that was run: flic-play by its own name,
# `flic play` through the tool (which runs flic-play with its command line).
while IFS='|' read -r prog status where message args; do
    # shellcheck disable=SC2086
    check "$prog $args: exit $status" runs "$status" "$build/tools/$prog" $args
    check "$prog $args: '$message'" $where "$message"
done <<'EOF'
flic-play|0|printed|Usage: flic-play [OPTIONS] FILE...|--help
flic-play|2|said|Usage: flic-play [OPTIONS] FILE...|
flic-play|2|said|run 'flic-play --help'|--speed 100 demo.flc
flic-play|0|printed|flic-play 2.1.0 (libflic 2.|--version
flic|0|printed|Usage: flic play [OPTIONS] FILE...|play --help
flic|2|said|run 'flic play --help'|play --speed 100 demo.flc
EOF

# ---- one style for every command -------------------------------------------
# Grouped short options all take effect: -q keeps the summary off standard
# output, -y replaces.
"$FLIC" demo grouped.gif --format flc >/dev/null
for group in -qy -yq; do
    check "export $group: replaces, quietly" runs 0 "$FLIC" export $group demo.flc grouped.gif
    check "export $group: nothing printed" test ! -s out.txt -a ! -s err.txt
    check "export $group: a GIF now" eval 'head -c 6 grouped.gif | grep -q GIF89a'
done
check "demo -qy: replaces, quietly" runs 0 "$FLIC" demo -qy grouped.gif
check "demo -qy: nothing printed" test ! -s out.txt
# A name that begins with - is a file name, and -- still works.
for args in "-y demo.flc -.gif" "-y demo.flc -- -.gif"; do
    rm -f ./-.gif
    # shellcheck disable=SC2086
    check "export $args" runs 0 "$FLIC" export $args
    check "export $args writes the file -.gif" eval 'head -c 6 ./-.gif | grep -q GIF89a'
done
cp demo.flc ./-d.flc
check "info -d.flc (a file of that name)" runs 0 "$FLIC" info -d.flc
check "info -d.flc shows it" printed "-d.flc: FLC animation"
# --format KIND over what the name says, also for standard output.
check "export --format gif to standard output" runs 0 "$FLIC" export --format gif demo.flc -
check "a GIF on standard output, nothing else" eval 'head -c 6 out.txt | grep -q GIF89a && [ "$(tail -c 1 out.txt | od -An -tx1)" = " 3b" ]'
check "export --format png x.gif/: pictures in the folder x.gif" runs 0 "$FLIC" export --format png demo.flc x.gif/
check "the folder x.gif holds 160 pictures" test "$(ls x.gif | wc -l)" = 160
check "encode --format fli, any name" runs 0 "$FLIC" encode -y --format fli -o anim.bin demo_frames
check "the FLI variant" eval '"$FLIC" info --format json anim.bin | grep -q "\"variant\": \"FLI\""'
check "bench --format gif (and --export, the same)" runs 0 "$FLIC" bench demo.flc --format gif --passes 1 --threads 1
check "bench --format: times export" printed "export to gif, 1 thread"
# A file name's control bytes are escaped, in info's text and in messages.
esc=$(printf 'e\033[2J\033]0;x\007.flc')
cp demo.flc "$esc"
check "info on a name with escape bytes" runs 1 "$FLIC" info "$esc" "missing$esc"
check "the name is escaped on standard output" printed 'e\u001b[2J\u001b]0;x\u0007.flc: FLC animation'
check "and in the messages" said 'flic: missinge\u001b[2J\u001b]0;x\u0007.flc: no such file or directory'
check "no escape byte is written" eval '! grep -q "$(printf "\033")" out.txt err.txt'

# ---- the demo -----------------------------------------------------------
"$FLIC" demo again.flc >/dev/null 2>&1
check "the demo is the same to the byte" cmp -s demo.flc again.flc
for v in flc fli; do
    check "info --json --frames demo.$v" runs 0 "$FLIC" info --json --frames demo.$v
    check "the demo ($v) holds every chunk type of its variant" python3 - "$v" <<'PY'
import json, sys
v = sys.argv[1]
j = json.load(open('out.txt'))
want = {'flc': {'COLOR_256', 'DELTA_FLC'}, 'fli': {'COLOR_64', 'DELTA_FLI'}}[v] | {'BLACK', 'BYTE_RUN', 'LITERAL'}
names = {c['name'] for f in j['frame_list'] for c in f['chunks']}
ok = names == want and j['frames'] == 160 and j['ring_frame'] and j['frame_list'][-1]['ring']
# FLI holds 4/70 s a frame (57.143 ms, 17.5 a second), FLC 57 ms.
exact = {'flc': (9120, 17.54, 57, 1000), 'fli': (9143, 17.5, 4, 70)}[v]
ok = ok and j['delay_ms'] == 57 and j['duration_ms'] == exact[0] and abs(j['fps'] - exact[1]) < 0.005
ok = ok and (j['delay_num'], j['delay_den']) == exact[2:]
ok = ok and not j['damaged'] and j['notes'] == [] and j['file_size'] == j['size_field']
print('  ', sorted(names), j['frames'], j['delay_ms'], j['fps'])
sys.exit(0 if ok else 1)
PY
done

# ---- nothing is lost ------------------------------------------------------
# Each case: a target as a user had it, a command that must not touch it;
# afterwards the target is as it was and nothing of the run is left.
"$FLIC" export demo.flc old.gif >/dev/null
mkdir -p pics && "$FLIC" export -y demo.flc pics >/dev/null
mkdir -p mixed && cp old.gif mixed/ && echo notes >mixed/readme.txt
cp old.gif ro.gif && chmod 444 ro.gif
mkdir -p folder.gif && echo mine >folder.gif/keep
echo "a picture" >f01.png
mkdir -p fr && cp demo.flc fr/00003.png # an animation named like a picture
ln -s nowhere.gif dangling.gif
while IFS='|' read -r target message args; do
    before=$(sum_of "$target")
    # shellcheck disable=SC2086
    check "refused: flic $args" runs 1 "$FLIC" $args
    check "refused: flic $args says '$message'" said "$message"
    check "refused: flic $args leaves $target as it was" test "$(sum_of "$target")" = "$before"
    check "refused: flic $args leaves nothing of its own" no_leftovers
done <<'EOF'
old.gif|already exists; give -y|export demo.flc old.gif
ro.gif|is read-only|export -y demo.flc ro.gif
folder.gif|is a folder|export -y demo.flc folder.gif
pics|already holds 160 pictures; give -y|export demo.flc pics
mixed|holds 'readme.txt'|export -y demo.flc mixed
old.gif|is a file, not a folder|export -y demo.flc old.gif/
demo.flc|is also an input|encode -y -o demo.flc demo.flc
demo.flc|not a folder|export -y demo.flc demo.flc/%05d.png
fr|holds '00003.png', one of the inputs|export -y fr/00003.png fr
dangling.gif|a symbolic link to 'nowhere.gif', which does not exist|export -y demo.flc dangling.gif
EOF
check "the input in the folder is the animation still" cmp -s fr/00003.png demo.flc
check "the dangling link stays a link to nothing" test -L dangling.gif -a ! -e nowhere.gif
cp old.gif pointed.gif && ln -s pointed.gif link.gif
check "-y onto a link to a file" runs 0 "$FLIC" export -y demo.fli link.gif
check "replaces the file it points to" "$READBACK" demo.fli pointed.gif
check "and keeps the link" test "$(readlink link.gif)" = pointed.gif
check "encode without -o leaves the first picture as it was" runs 2 "$FLIC" encode f01.png demo.flc
check "f01.png is untouched" test "$(cat f01.png)" = "a picture"

# A folder replaced as a whole: 30 frames over an export of 160 leave 30.
head -c 50000 demo.flc >short.flc
"$FLIC" export -y short.flc pics >/dev/null 2>&1
check "a folder export replaces the earlier pictures as a whole" \
    test "$(find pics -type f | wc -l)" = "$("$FLIC" info --json short.flc 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["frames"])')"

# Writes that fail: a full file system (a small tmpfs, where the test may
# mount one), a full device for the stream, a read-only folder.
# Every command's writes to standard output, its help and its summaries.
python3 png.py pal p3 3
while IFS='|' read -r args; do
    check "a full standard output: flic $args fails" runs 1 sh -c "'$FLIC' $args >/dev/full"
    check "a full standard output: flic $args says why" said "flic: -: no space left on device"
done <<'EOF'
export demo.flc -
info --json --frames demo.flc
info demo.flc demo.fli
--help
--version
export --help
encode -y -o full.flc p3
demo -y full.flc
export -y demo.flc full.gif
bench demo.fli --passes 1
EOF
check "a closed standard output: the export's summary fails" runs 1 sh -c "'$FLIC' export demo.flc closed.gif >&-"
check "a closed standard output: says why" said "flic: -: bad file descriptor"
check "a closed standard output: the GIF is whole" "$READBACK" demo.flc closed.gif
"$FLIC" export demo.flc - 2>err.txt | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
check "a reader that closes the pipe early ends the export by SIGPIPE" test "$status" = 141
check "without a message" test ! -s err.txt
if [ "$(id -u)" = 0 ] && mkdir -p small && mount -t tmpfs -o size=256k tmpfs small 2>/dev/null; then
    cp short.flc small/old.flc
    head -c 100000 /dev/zero >small/old.gif
    before=$(sum_of small)
    for dest in small/old.gif small/frames small/old.webp; do
        check "a full disk: export -y to $dest fails" runs 1 "$FLIC" export -y demo.flc "$dest"
        check "a full disk: names the reason" said "no space left on device"
        check "a full disk: $dest and its neighbours are as they were" test "$(sum_of small)" = "$before"
    done
    check "a full disk: encode fails" runs 1 "$FLIC" encode -y -o small/old.flc demo_frames
    check "a full disk: leaves the old animation" test "$(sum_of small)" = "$before"
    check "a full disk: nothing of the runs is left" no_leftovers
    umount small
else
    echo "note: no tmpfs could be mounted; the read-only folder stands in for a full disk"
fi
mkdir -p locked && cp old.gif locked/ && chmod 555 locked
if ! touch locked/probe 2>/dev/null; then
    check "a read-only folder: export fails" runs 1 "$FLIC" export -y demo.flc locked/old.gif
    check "a read-only folder: names the reason" said "permission denied"
    check "a read-only folder: the old GIF is as it was" cmp -s locked/old.gif old.gif
else
    rm -f locked/probe
fi
chmod 755 locked

# begun PATTERN: whether a run has made the private folder (and what the
# pattern names inside it) beside its target: the signals below come once
# the run is under way, however fast or slow the machine.
begun() { compgen -G "$1" >/dev/null; }

# Interrupted exports (WebP at its smallest takes long enough to be caught).
for sig in INT TERM HUP; do
    cp old.gif sig.webp
    "$FLIC" export -y --small --threads 2 title.flc sig.webp >/dev/null 2>&1 &
    pid=$!
    own_pid $pid
    wait_for 60 begun '.sig.webp.flic-*/output'
    kill -$sig $pid
    wait $pid
    status=$?
    check "SIG$sig ends an export by the signal" test "$status" -gt 128
    check "SIG$sig leaves the old target" cmp -s sig.webp old.gif
    check "SIG$sig leaves nothing of the run" no_leftovers
done
"$FLIC" export title.flc title_frames >/dev/null
cp demo.flc sig.flc
# 16 passes over the title's 675 pictures: the encode goes on for a good
# while after its output is made.
# shellcheck disable=SC2046
"$FLIC" encode -y -o sig.flc $(printf 'title_frames %.0s' $(seq 16)) >/dev/null 2>&1 &
pid=$!
own_pid $pid
wait_for 60 begun '.sig.flc.flic-*/output'
kill -INT $pid
wait $pid
status=$?
check "SIGINT ends an encode by the signal" test "$status" -gt 128
check "SIGINT leaves the old animation" cmp -s sig.flc demo.flc
check "SIGINT leaves nothing of the encode" no_leftovers
cp -r pics pics.before
"$FLIC" export -y --small --threads 1 title.flc pics >/dev/null 2>&1 &
pid=$!
own_pid $pid
wait_for 60 begun '.pics.flic-*/output/*.png'
kill -INT $pid
wait $pid
check "SIGINT during a folder export leaves the old folder" diff -r pics pics.before
check "and nothing of the run" no_leftovers

# Signals in the first moments: a shim raises one right after the private
# folder is made (mkdtemp), before the run goes on; the handler must know
# the folder by then.
if command -v cc >/dev/null 2>&1; then
    cat >raise.c <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
char *mkdtemp(char *template)
{
    char *(*real)(char *) = (char *(*)(char *))dlsym(RTLD_NEXT, "mkdtemp");
    char *made = real(template);
    const char *sig = getenv("RAISE_AFTER_MKDTEMP");
    if (made && sig)
        raise(atoi(sig));
    return made;
}
C
    cc -shared -fPIC -o raise.so raise.c -ldl
    while IFS='|' read -r sig args; do
        # shellcheck disable=SC2086
        RAISE_AFTER_MKDTEMP=$(kill -l "$sig") LD_PRELOAD=$T/raise.so "$FLIC" $args >/dev/null 2>&1
        status=$?
        check "SIG$sig at once: flic $args ends by the signal" test "$status" = $((128 + $(kill -l "$sig")))
        check "SIG$sig at once: flic $args leaves nothing of the run" no_leftovers
    done <<'EOF'
INT|export -y demo.flc sig.gif
TERM|export -y demo.flc pics
TERM|encode -y -o sig.flc p3
HUP|demo -y sig.flc
INT|export demo.flc early/%03d.png
EOF
    check "nor the folder made for a pattern" test ! -e early
else
    echo "note: no C compiler; the early signals are not tried"
fi

# A run killed outright (SIGKILL) leaves its private folder, unlocked. A
# later run for the target removes it, unless another run holds its lock.
cp old.gif killed.webp
"$FLIC" export -y --small --threads 1 title.flc killed.webp >/dev/null 2>&1 &
pid=$!
own_pid $pid
staged() { compgen -G '.killed.webp.flic-*/lock' >/dev/null; }
check "an export's private folder holds its lock" wait_for 60 staged
kill -KILL $pid
wait $pid
left=$(compgen -G '.killed.webp.flic-*')
check "SIGKILL leaves the private folder" test -n "$left"
if command -v flock >/dev/null 2>&1; then
    check "a run while another holds the folder's lock" runs 0 flock "$left/lock" "$FLIC" export -y demo.fli killed.webp
    check "leaves that folder alone" test -e "$left/lock"
fi
check "a later run" runs 0 "$FLIC" export -y demo.fli killed.webp
check "removes the leftover" test ! -e "$left"
check "and says so" said "flic: killed.webp: removed a leftover $left of an interrupted run"
check "nothing else is left" no_leftovers

# ---- every format, read back --------------------------------------------
while IFS='|' read -r name opts readback; do
    rm -rf "${name%%/*}"
    # shellcheck disable=SC2086
    check "export to $name" runs 0 "$FLIC" export $opts demo.flc "$name"
    # shellcheck disable=SC2086
    check "$name reads back as the frames" "$READBACK" demo.flc $readback
done <<'EOF'
out.gif||out.gif
out.apng||out.apng
anim.png|--animated|anim.png
out.webp||out.webp
small.gif|--small|small.gif
small.apng|--small|small.apng
frames||--pngs frames/00001.png frames/00080.png frames/00160.png
pat/img-%03d.png||--pngs pat/img-001.png pat/img-080.png pat/img-160.png
EOF
check "the folder holds one picture per frame" test "$(ls frames | wc -l)" = 160
check "the pattern names each picture" test -e pat/img-160.png -a ! -e pat/img-161.png
"$FLIC" export demo.fli - >stream.png 2>err.txt
check "- writes a stream of PNGs" "$READBACK" demo.fli --stream stream.png
check "--ring adds the ring frame's picture" runs 0 "$FLIC" export --ring demo.flc ringed
check "which is frame 1's" cmp -s ringed/00001.png ringed/00161.png
check "a GIF of the title is small" test "$(wc -c <out.gif)" -lt 2500000
# The title keeps one palette: an animated PNG of palette frames, each
# drawn over the one before through an index that no frame shows.
check "export of the title to APNG" runs 0 "$FLIC" export -y --frames 1-60 title.flc title.apng
check "which reads back as its frames" "$READBACK" title.flc --frames 1-60 title.apng
check "and is a palette file with a see-through index" python3 -c '
import struct, sys
d = open("title.apng", "rb").read()
at, kinds, blends = 8, [], set()
while at < len(d):
    n, k = struct.unpack(">I4s", d[at:at + 8])
    kinds.append(k)
    if k == b"fcTL":
        blends.add(d[at + 8 + 25])
    at += 12 + n
sys.exit(0 if d[25] == 3 and b"tRNS" in kinds and blends == {0, 1} else 1)'
# However many threads an export ends up with, it writes the same bytes.
for kind in apng webp gif; do
    "$FLIC" export -qy --frames 1-120 --threads 1 title.flc "one.$kind"
    "$FLIC" export -qy --frames 1-120 --threads 7 title.flc "seven.$kind"
    "$FLIC" export -qy --frames 1-120 title.flc "chosen.$kind"
    check "$kind on one thread, seven and as chosen: the same file" \
        eval "cmp -s one.$kind seven.$kind && cmp -s one.$kind chosen.$kind"
done

# ---- GIF timing -----------------------------------------------------------
# 40 frames at 5, 10, 0 and 57 ms: no delay under 2 hundredths; the total
# as the animation's (5 ms: 20 hundredths in 10 pictures, 10 ms: 40 in 20;
# 0 ms: shown as fast as players go).
python3 png.py pal p40 40
while IFS='|' read -r ms pictures total; do
    "$FLIC" encode -y -o d$ms.flc p40 --delay "$ms" >/dev/null
    check "GIF of $ms ms frames" runs 0 "$FLIC" export -y d$ms.flc d$ms.gif
    check "GIF of $ms ms frames reads back" "$READBACK" d$ms.flc d$ms.gif
    "$READBACK" d$ms.flc d$ms.gif >rb.txt
    check "GIF of $ms ms frames: $pictures pictures, $total hundredths, none under 2" python3 -c '
import sys
w = open("rb.txt").read().split("\n")[0].split()
n, delays = int(w[0]), [int(d) for d in w[3:]]
print("  ", n, delays[:12], sum(delays))
sys.exit(0 if n == int(sys.argv[1]) and sum(delays) == int(sys.argv[2]) and min(delays) >= 2 else 1)' "$pictures" "$total"
done <<'EOF'
5|10|20
10|20|40
0|40|80
57|40|228
EOF
check "--transparent-index keys a colour" runs 0 "$FLIC" export --transparent-index 0 demo.flc keyed.gif

# ---- exact time -------------------------------------------------------------
# FLI counts 1/70 s: animated PNG stores that fraction itself; GIF's
# hundredths and WebP's milliseconds carry the rounding from frame to
# frame, so that 40 frames last their exact length rounded to the unit
# (at speed 1, frames of 14 ms: 57 hundredths, 571 ms).
while IFS='|' read -r ms speed rate; do
    "$FLIC" encode -y -o s$speed.fli p40 --delay "$ms" >/dev/null
    "$FLIC" info s$speed.fli >out.txt
    check "FLI speed $speed: info gives the exact rate, $rate frames per second" \
        printed "rate       $rate frames per second"
    "$FLIC" export -y s$speed.fli s$speed.apng && "$READBACK" s$speed.fli s$speed.apng >rb.txt
    check "FLI speed $speed: every animated PNG frame lasts $speed/70 s" eval \
        '[ "$(sed -n "s/^exact //p" rb.txt | tr " " "\n" | sort -u)" = "$speed/70" ]'
    for kind in gif webp; do
        "$FLIC" export -y s$speed.fli s$speed.$kind && "$READBACK" s$speed.fli s$speed.$kind >rb.txt
        check "FLI speed $speed: the $kind lasts 40 x $speed/70 s, rounded to its unit" python3 -c '
import sys
from fractions import Fraction
d = [int(x) for x in open("rb.txt").read().split("\n")[0].split()[3:]]
exact = Fraction(40 * int(sys.argv[1]), 70) * (100 if sys.argv[2] == "gif" else 1000)
print("  ", sum(d), "for", float(exact))
sys.exit(0 if sum(d) == int(exact + Fraction(1, 2)) else 1)' "$speed" "$kind"
    done
done <<'EOF'
14|1|70
28|2|35
71|5|14
100|7|10
EOF

# ---- damaged files ------------------------------------------------------------
# A byte of chunk data missing at the end is damage (status 1), and every
# frame still comes out; a file cut right after its last frame's header
# gives no extra copy of the picture before.
"$FLIC" encode -y -o whole.flc p40 --delay 50 >/dev/null
head -c -1 whole.flc >cut1.flc
check "a file one byte short of chunk data: info gives status 1" runs 1 "$FLIC" info cut1.flc
check "and export gives every frame, with status 1" runs 1 "$FLIC" export -y cut1.flc cut1
check "which is 40 pictures" test "$(find cut1 -name '*.png' | wc -l)" = 40
ring_at=$("$FLIC" info --json --frames whole.flc | python3 -c '
import json, sys
print(json.load(sys.stdin)["frame_list"][-2]["offset"])')
head -c $((ring_at + 16)) whole.flc >cuthead.flc
check "a file cut after its last frame's header: status 1" runs 1 "$FLIC" export -y cuthead.flc cuthead
check "and no copy of the picture before it" test "$(find cuthead -name '*.png' | wc -l)" = 39
"$FLIC" export -y cuthead.flc cuthead 2>err.txt
check "which it says" grep -q "shows nothing new; it is left out" err.txt

# ---- encode -----------------------------------------------------------------
python3 png.py rgb rgb200 6 200
python3 png.py rgb rgba200 6 200 rgba
python3 png.py rgb rgb900 6 900
python3 png.py rgba rgba
python3 png.py bomb bomb.png
while IFS='|' read -r what input check_args opts; do
    rm -rf e_out
    # shellcheck disable=SC2086
    check "encode $what" runs 0 "$FLIC" encode -y -o e.flc $input $opts
    check "export it" runs 0 "$FLIC" export e.flc e_out
    # shellcheck disable=SC2086
    check "encode $what: the pictures" python3 png.py $check_args
done <<'EOF'
palette PNGs (their own palettes)|p40|exact e_out 40 40|
truecolour of 200 colours, exactly|rgb200|exact e_out 6 200|
truecolour of 200 colours: the exact palette and indices|rgb200|order e_out 6 200|
RGBA of 200 colours: the exact palette and indices|rgba200|order e_out 6 200|
RGBA of 200 colours on one thread|rgba200|order e_out 6 200|--threads 1
truecolour of 900 colours, quantized|rgb900|near e_out 6 900|
see-through pixels keyed to index 0|rgba|keyed e_out|--transparent
EOF
check "the quantized file says so" runs 0 "$FLIC" encode -y -o q.flc rgb900
check "in its summary" printed "reduced to one palette"
for input in p40 rgb200 rgba rgb900; do
    "$FLIC" encode -y -q -o t1.flc --threads 1 "$input" --transparent
    "$FLIC" encode -y -q -o t5.flc --threads 5 "$input" --transparent
    check "encode $input: one thread and five write the same file" cmp t1.flc t5.flc
done
"$FLIC" encode -y -o fps.flc p40 --fps 12.5 >/dev/null
check "--fps 12.5 is 80 ms" runs 0 "$FLIC" info fps.flc
check "read back as 80 ms" printed "delay      80 ms"
check "FLI shows its rounding" runs 0 "$FLIC" encode -y -o r.fli p40 --delay 40
check "to 1/70 s" printed "42 ms (3 x 1/70 s, the nearest to 40 ms)"
check "a folder without PNGs is refused" runs 1 "$FLIC" encode -o n.flc small
check "a picture declaring 30000 x 30000 is refused before any memory" python3 - "$FLIC" <<'PY'
import resource, subprocess, sys
r = subprocess.run([sys.argv[1], 'encode', '-o', 'bomb.flc', 'bomb.png'], capture_output=True, text=True)
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print('  ', r.returncode, r.stderr.strip(), f'peak {peak_mb:.0f} MB')
sys.exit(0 if r.returncode == 1 and '30000 x 30000' in r.stderr and peak_mb < 200 else 1)
PY
check "pictures of two sizes are refused" runs 1 "$FLIC" encode -o m.flc rgba/a0.png p40/p000.png
check "naming the picture" said "p40/p000.png: 33 x 17, but the first frame is 16 x 8"

# Any name for an animation: FLI for .fli or --fli, FLC otherwise.
while IFS='|' read -r variant out args; do
    rm -f "$out"
    # shellcheck disable=SC2086
    check "flic $args" runs 0 "$FLIC" $args
    check "flic $args: info" runs 0 "$FLIC" info "$out"
    check "flic $args: $out is $variant" printed "$out: $variant animation"
done <<'EOF'
FLC|movra.dat|encode -o movra.dat p3
FLI|anim.dat|encode --fli -o anim.dat p3
FLC|demo.dat|demo demo.dat
FLI|demo64.dat|demo --fli demo64.dat
EOF

# A folder gives only its regular files: a FIFO named like a picture is
# left out and named (reading it would block). Pipes are read once.
python3 png.py pal fifo 3
mkfifo fifo/p001b.png
check "a FIFO in an input folder" runs 0 timeout 60 "$FLIC" encode -o fifo.flc fifo
check "is named and left out" said "flic: fifo: left out what is not a regular file: p001b.png"
check "the pictures are taken" runs 0 "$FLIC" export fifo.flc fifo_out
check "as they were" python3 png.py exact fifo_out 3 40
check "PNGs through pipes" runs 0 timeout 60 bash -c "'$FLIC' encode -o piped.flc <(cat p40/p000.png) <(cat p40/p001.png)"
check "give their frames" runs 0 "$FLIC" export piped.flc piped_out
check "as they were" python3 png.py exact piped_out 2 40

# Each format's side limits, checked before any work.
python3 flc.py wide16383 wide16383.flc
python3 flc.py wide16384 wide16384.flc
check "WebP of 16383 pixels a side" runs 0 "$FLIC" export wide16383.flc wide.webp
check "WebP of 16384 pixels a side is refused" runs 1 "$FLIC" export -y wide16384.flc wide.webp
check "naming the limit" said "flic: wide.webp: WebP holds pictures of at most 16383 pixels a side, and these are 16384 x 2"
check "the earlier WebP stays" "$READBACK" wide16383.flc wide.webp
check "and nothing is left" no_leftovers
check "GIF of 16384 pixels a side" runs 0 "$FLIC" export wide16384.flc wide.gif

# ---- info -------------------------------------------------------------------
python3 flc.py noring noring.flc
python3 flc.py padded padded.flc
latin=$(printf 'caf\351.flc')
cp short.flc "$latin"
check "info on several files" runs 0 "$FLIC" info demo.flc demo.fli
check "shows each" test "$(grep -c ' animation, 320 x 200' out.txt)" = 2
check "info on standard input" runs 0 sh -c "'$FLIC' info - <demo.fli"
check "as -" printed "-: FLI animation, 320 x 200"
check "harmless notes: status 0" runs 0 "$FLIC" info noring.flc padded.flc
check "shown as notes" printed "note       frame 1: padding byte after an odd-sized chunk"
check "a damaged file among others: status 1" runs 1 "$FLIC" info demo.flc short.flc missing.flc
check "the damage named" said "flic: short.flc: frame"
check "the missing file named" said "flic: missing.flc: no such file or directory"
check "the others still shown" printed "demo.flc: FLC animation"
check "--ring on a ring-less file" runs 0 "$FLIC" export --ring noring.flc nr
check "says so" said "has no ring frame"
check "and exports its frames" test "$(ls nr | wc -l)" = 2
check "-q keeps notes quiet" runs 0 "$FLIC" -q export --ring noring.flc nrq
check "not a word" test ! -s err.txt -a ! -s out.txt
check "-v adds the speed" runs 0 "$FLIC" -v export noring.flc nrv
check "in frames per second" said "frames/s"
check "export of a damaged file writes the readable frames" runs 1 "$FLIC" export short.flc sh
check "and names the damage" said "flic: short.flc: "
check "the readable frames are there" test -e sh/00001.png
check "info --json on several files, one a Latin-1 name" runs 1 "$FLIC" info --json --frames demo.fli "$latin" padded.flc -
check "every line parses as JSON, the name escaped" python3 -c '
import json, sys
objs = [json.loads(l) for l in open("out.txt", encoding="utf-8")]
names = [o["file"] for o in objs]
print("  ", names)
ok = names == ["demo.fli", "caf\u00e9.flc", "padded.flc", "-"] and objs[1]["damaged"] and objs[1]["damage"]
ok = ok and isinstance(objs[0]["frames"], int) and "error" in objs[3]
chunks = [c["name"] for f in objs[2]["frame_list"] for c in f["chunks"]]
ok = ok and chunks[0] == "type 99" and objs[2]["notes"] and not objs[2]["damaged"]
# Note kinds by name beside their numbers: 1 is the padding byte.
notes = [n for o in objs[:3] for n in o["notes"] + o["damage"]]
ok = ok and all(isinstance(n["kind"], int) and isinstance(n["kind_name"], str) for n in notes)
ok = ok and {(n["kind"], n["kind_name"]) for n in objs[2]["notes"]} >= {(1, "chunk_pad")}
sys.exit(0 if ok else 1)' </dev/null

# ---- bench ------------------------------------------------------------------
check "bench" runs 0 "$FLIC" bench demo.fli --passes 2
check "reports decoding speed" printed "frames/s"
check "bench --export" runs 0 "$FLIC" bench demo.flc --export gif --passes 1 --threads 2
check "reports export speed" printed "export to gif, 2 threads"

finish e2e_tool
