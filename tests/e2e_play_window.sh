# shellcheck shell=bash
# `flic play` in a real window under Xvfb: a 640 x 480 animation of our
# encoder's shown whole at twice its size, pixel for pixel as the library
# decodes it; pause, step, seek and Home land on the frames
# they should; fullscreen fills the screen with the picture letterboxed;
# 320 x 200 is shown at 4:3 unless --square-pixels; `q` ends with status 0;
# a file that cannot be played (missing, a picture without pixels) is
# reported and the next one still plays; --scale never makes a window larger
# than the screen.
# Usage: bash e2e_play_window.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
. "$2/tests/support/e2e_lib.sh"
flic=$build/tools/flic
need python3 Xvfb xdotool xwininfo xdpyinfo import

start_xvfb || { fail "Xvfb starts"; finish e2e_play_window; }

# encode OUT DELAY PNG...: our encoder's animation of the pictures (the
# tool's two spellings: `encode -o OUT`, and the older `encode OUT`).
encode() {
    local out=$1 delay=$2
    shift 2
    "$flic" encode -o "$out" --delay "$delay" "$@" >/dev/null 2>&1 ||
        "$flic" encode "$out" "$@" --delay "$delay" >/dev/null
}

# ---- the animation and the library's own frames ---------------------------
# 25 frames of 640 x 480 at 100 ms: neighbours differ in every direction and
# each frame is shifted against the last, so a picture that is off by one
# pixel or one frame does not match.
W=640 H=480 N=25
mkdir -p "$E2E_TMP/png"
PYTHONPATH=$E2E_SCRIPTS python3 - "$E2E_TMP/png" $W $H $N <<'PY'
import sys
from pngfile import write_png
out, W, H, N = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
pal = b''.join(bytes((i, (i * 7) & 255, 255 - i)) for i in range(256))
for f in range(N):
    pixels = bytes((x + 3 * y + 7 * f + (x * y) // 64) & 255 for y in range(H) for x in range(W))
    write_png(f'{out}/{f:03d}.png', W, H, pixels, 3, pal, level=1)
PY
anim=$E2E_TMP/anim.flc
encode "$anim" 100 "$E2E_TMP"/png/*.png || { fail "flic encode"; finish e2e_play_window; }
# library_frames FILE COUNT DIR: the library's own decoding of each frame
# (indices and the file's 8-bit palette) as DIR/00001.png, ... by the
# library's example program; without it, by `flic export`.
library_frames() {
    local i
    mkdir -p "$3"
    if [ -x "$build/examples/flic_png" ]; then
        for i in $(seq 1 "$2"); do
            "$build/examples/flic_png" "$1" "$i" "$(printf '%s/%05d.png' "$3" "$i")" >/dev/null || return 1
        done
    else
        "$flic" export "$1" "$3" >/dev/null
    fi
}
library_frames "$anim" $N "$E2E_TMP/frames" || { fail "the library's frames"; finish e2e_play_window; }

# The screen's picture against the library's frames.
#   shot.py match WID_GEOMETRY FRAME  exits 0 when the window shows that
#       frame (1-based) at its shape, as large as fits, centred in black
#   shot.py which WID_GEOMETRY        prints the frame that it shows, or 0
cat >"$E2E_TMP/shot.py" <<'PY'
import sys
from pngfile import read_png_rgb_rows as load_png

mode, shot_path, sw, sh, frames_dir, sx, sy = sys.argv[1:8]
wx, wy, ww, wh = map(int, sys.argv[8:12])
sw, sh, shape_w, shape_h = int(sw), int(sh), int(sx), int(sy)
shot = open(shot_path, 'rb').read()
def at(x, y):
    i = ((wy + y) * sw + wx + x) * 3
    return tuple(shot[i:i + 3])
if ww * shape_h > wh * shape_w:
    ph = wh; pw = wh * shape_w / shape_h
else:
    pw = ww; ph = ww * shape_h / shape_w
ox, oy = (ww - pw) / 2, (wh - ph) / 2

def differences(frame, step=1, report=0):
    w, h, pic = load_png(f'{frames_dir}/{frame:05d}.png')
    bad = 0
    for y in range(0, h, step):
        for x in range(0, w, step):
            px, py = int(ox + (x + 0.5) * pw / w), int(oy + (y + 0.5) * ph / h)
            if at(px, py) != pic[y][x]:
                if bad < report:
                    print(f'  pixel ({x},{y}) at ({px},{py}): {at(px, py)}, expected {pic[y][x]}')
                bad += 1
    return bad

if mode == 'match':
    frame = int(sys.argv[12])
    bad = differences(frame, report=5)
    # The bars around the picture, if any, are black.
    for bx, by in [(int(ox) // 2, wh // 2), (ww - 1 - int(ox) // 2, wh // 2),
                   (ww // 2, int(oy) // 2), (ww // 2, wh - 1 - int(oy) // 2)]:
        if (bx < ox - 1 or bx > ox + pw or by < oy - 1 or by > oy + ph) and at(bx, by) != (0, 0, 0):
            print(f'  bar at ({bx},{by}) is {at(bx, by)}, expected black')
            bad += 1
    if bad:
        print(f'  {bad} pixels differ from frame {frame} (window {ww}x{wh} at {wx},{wy})')
    sys.exit(1 if bad else 0)
else:
    import os
    n = len([f for f in os.listdir(frames_dir) if f.endswith('.png')])
    found = [f for f in range(1, n + 1) if differences(f, step=16) == 0]
    print(found[0] if len(found) == 1 else 0)
PY

# ---- helpers ----------------------------------------------------------------
# play NAME ARGS...: `flic play ARGS` in $E2E_TMP/NAME, standard input a
# pipe held open on fd 7 (a key can be typed there).
play() {
    DIR=$E2E_TMP/$1
    shift
    mkdir -p "$DIR"
    rm -f "$DIR/keys"
    mkfifo "$DIR/keys"
    (cd "$DIR" && exec "$flic" play "$@" <keys >out 2>err) &
    PID=$!
    own_pid "$PID"
    exec 7>"$DIR/keys"
}
# The tool's shown window (its class is the program's name), once its title
# begins with the file's name. (The title is UTF-8, which xdotool's search
# by name does not read.)
find_window() {
    WID=$(xdotool search --onlyvisible --class '^flic-play$' 2>/dev/null | head -n 1)
    [ -n "$WID" ] && title | grep -q "^$1"
}
title() { xdotool getwindowname "$WID"; }
frame_in_title() { title | sed -n 's/.* frame \([0-9]*\) \/ .*/\1/p'; }
title_has() { title | grep -q -- "$1"; }
snap() { import -window root -depth 8 rgb:"$1" 2>/dev/null; }
# shows FRAME [SHAPE_W SHAPE_H]: the window shows that frame of $frames
# (the library's frames, from library_frames) at that shape.
shows() {
    window_geometry "$WID" && snap "$E2E_TMP/shot.rgb" &&
        PYTHONPATH=$E2E_SCRIPTS python3 "$E2E_TMP/shot.py" match "$E2E_TMP/shot.rgb" "$XVFB_W" "$XVFB_H" "$frames" \
            "${2:-$W}" "${3:-$H}" "$WIN_X" "$WIN_Y" "$WIN_W" "$WIN_H" "$1"
}
shown_frame() {
    window_geometry "$WID" && snap "$E2E_TMP/shot.rgb" &&
        PYTHONPATH=$E2E_SCRIPTS python3 "$E2E_TMP/shot.py" which "$E2E_TMP/shot.rgb" "$XVFB_W" "$XVFB_H" "$frames" \
            "$W" "$H" "$WIN_X" "$WIN_Y" "$WIN_W" "$WIN_H"
}
key() {
    xdotool mousemove --window "$WID" 20 20
    xdotool key "$@"
}
exited() { ! kill -0 "$PID" 2>/dev/null; }
# Sets RC to the exit status (in this shell: only it can wait for its child).
status_after_exit() {
    RC=none
    if wait_for 20 exited; then
        wait "$PID"
        RC=$?
    fi
}
frame_is() { [ "$(frame_in_title)" = "$1" ]; }
frames=$E2E_TMP/frames

# ---- the 640 x 480 animation ------------------------------------------------
play main "$anim"
if ! wait_for 20 find_window anim.flc; then
    fail "a window titled with the file's name opens"
    cat "$DIR/err"
    finish e2e_play_window
fi
pass "a window titled with the file's name opens ($(title))"
window_geometry "$WID"
check "640 x 480 opens at twice its size, 1280 x 960 (got ${WIN_W} x ${WIN_H})" \
    eval '[ "$WIN_W" = 1280 ] && [ "$WIN_H" = 960 ]'
check "the title reads NAME — frame N / 25" eval 'title | grep -q "^anim.flc — frame [0-9]* / 25"'

frame_at_least() { [ "$(frame_in_title)" -ge "$1" ] 2>/dev/null; }
check "it plays: a few frames on" wait_for 10 frame_at_least 4
key space
check "space pauses: the title says so" wait_for 5 title_has paused
n=$(frame_in_title)
snap "$E2E_TMP/pause1.rgb"
if shows "$n"; then
    pass "paused at frame $n: every pixel is the library's frame $n, each as a 2 x 2 block"
else
    fail "paused at frame $n: the window shows the library's frame $n"
fi
# Paused, nothing is due: the viewer sleeps until an event comes.
check "paused: the viewer waits for events and for no frame" wait_for 10 asleep_untimed "$PID"
snap "$E2E_TMP/pause2.rgb"
check "pause holds the picture across two screenshots, the viewer asleep in between" \
    eval 'cmp -s "$E2E_TMP/pause1.rgb" "$E2E_TMP/pause2.rgb" && [ "$(frame_in_title)" = "$n" ]'

# Steps and seeks, each checked in the title and in the picture itself.
expect() {  # what KEYS... -> frame
    local what=$1 want=$2
    shift 2
    key "$@"
    if wait_for 5 frame_is "$want" && wait_for 5 eval '[ "$(shown_frame)" = "$want" ]'; then
        pass "$what: frame $want"
    else
        fail "$what: frame $want expected, title says $(frame_in_title), picture $(shown_frame)"
    fi
}
wrap() { echo $(( ($1 - 1 + N) % N + 1 )); }
expect "'.' steps one frame on" "$(wrap $((n + 1)))" period
expect "',' steps one frame back" "$n" comma
expect "',' again" "$(wrap $((n - 1)))" comma
expect "Right seeks one second (10 frames of 100 ms) on" "$(wrap $((n + 9)))" Right
expect "Left seeks one second back" "$(wrap $((n - 1)))" Left
expect "Home goes to the first frame" 1 Home
check "after the keys, still paused" title_has paused
if shows 1; then pass "frame 1 pixel for pixel"; else fail "frame 1 pixel for pixel"; fi

key space
check "space resumes: frames go on" wait_for 5 eval '! title_has paused && [ "$(frame_in_title)" != 1 ]'
key space

# Fullscreen: the whole screen, the picture as large as fits, in black bars.
key f
fullscreen() { window_geometry "$WID" && [ "$WIN_W" = "$XVFB_W" ] && [ "$WIN_H" = "$XVFB_H" ]; }
check "f: the window fills the screen (${XVFB_W} x ${XVFB_H})" wait_for 10 fullscreen
n=$(frame_in_title)
if wait_for 5 shows "$n" >/dev/null; then
    pass "fullscreen: frame $n letterboxed at 4:3 in black bars"
else
    fail "fullscreen: frame $n letterboxed"
    shows "$n"
fi
key f
check "f again: back to 1280 x 960" wait_for 10 eval 'window_geometry "$WID" && [ "$WIN_W" = 1280 ] && [ "$WIN_H" = 960 ]'

# Speed: + doubles, - halves, 0 restores, as the title shows.
key plus
check "+ doubles the speed" wait_for 5 title_has "speed 2×"
key minus minus
check "- twice: half speed" wait_for 5 title_has "speed 0.5×"
key 0
check "0: the file's own speed again" wait_for 5 eval '! title_has speed'

printf ' ' >&7
check "a key typed on standard input works too (space resumes)" wait_for 5 eval '! title_has paused'
key q
status_after_exit
check "q ends it with status 0 (got $RC)" [ "$RC" = 0 ]
check "nothing on standard error" [ ! -s "$DIR/err" ] || head -c 2000 "$DIR/err"
exec 7>&-

# ---- 320 x 200 at 4:3, and as it is -----------------------------------------
make_flic "$E2E_TMP/still.flc" still
library_frames "$E2E_TMP/still.flc" 1 "$E2E_TMP/still"
play still --scale 3 "$E2E_TMP/still.flc"
if wait_for 20 find_window still.flc; then
    window_geometry "$WID"
    check "320 x 200 at --scale 3: 960 x 720, the 4:3 of its monitors (got ${WIN_W} x ${WIN_H})" \
        eval '[ "$WIN_W" = 960 ] && [ "$WIN_H" = 720 ]'
    check "320 x 200 at 4:3: every pixel the library's, centred in black" \
        wait_for 10 eval 'frames=$E2E_TMP/still shows 1 320 240 >/dev/null'
    key Escape
    status_after_exit
    check "Escape ends it with status 0 (got $RC)" [ "$RC" = 0 ]
else
    fail "the 320 x 200 file opens its window"
fi
exec 7>&-
play square --scale 2 --square-pixels "$E2E_TMP/still.flc"
if wait_for 20 find_window still.flc; then
    window_geometry "$WID"
    check "--square-pixels: 640 x 400 (got ${WIN_W} x ${WIN_H})" \
        eval '[ "$WIN_W" = 640 ] && [ "$WIN_H" = 400 ]'
    key q
    status_after_exit
else
    fail "--square-pixels opens its window"
fi
exec 7>&-

# ---- --fullscreen, and closing the window ---------------------------------------
play full --fullscreen "$anim"
if wait_for 20 find_window anim.flc; then
    check "--fullscreen: the window fills the screen from the start" wait_for 10 fullscreen
    close_window "$WID"
    status_after_exit
    check "closing the window ends it with status 0 (got $RC)" [ "$RC" = 0 ]
else
    fail "--fullscreen opens its window"
fi
exec 7>&-

# ---- several files: n and p ------------------------------------------------------
play files "$anim" "$E2E_TMP/still.flc"
if wait_for 20 find_window anim.flc; then
    key n
    check "n: the next file plays" wait_for 5 find_window still.flc
    key p
    check "p: the previous file plays again" wait_for 5 find_window anim.flc
    key n
    wait_for 5 find_window still.flc
    key n
    status_after_exit
    check "n on the last file ends it with status 0 (got $RC)" [ "$RC" = 0 ]
else
    fail "two files: the first one opens its window"
fi
exec 7>&-

# ---- a file that cannot be played, then one that can --------------------------
play errors missing.flc "$E2E_TMP/still.flc"
if wait_for 20 find_window still.flc; then
    pass "after a missing file the next one plays"
    key q
    status_after_exit
    check "a missing file: status 1 (got $RC)" [ "$RC" = 1 ]
    check "a missing file: 'flic: missing.flc: no such file or directory'" \
        grep -qx 'flic: missing.flc: no such file or directory' "$DIR/err"
else
    fail "after a missing file the next one plays"
    cat "$DIR/err"
fi
exec 7>&-

# ---- pictures without pixels ----------------------------------------------------
make_flic "$E2E_TMP/nowidth.flc" nowidth
make_flic "$E2E_TMP/noheight.flc" noheight
play empty "$E2E_TMP/nowidth.flc" "$E2E_TMP/noheight.flc" "$E2E_TMP/still.flc"
if wait_for 20 find_window still.flc; then
    pass "after two pictures without pixels the next file plays"
    key q
    status_after_exit
    check "pictures without pixels: status 1 (got $RC)" [ "$RC" = 1 ]
    for kind in nowidth noheight; do
        check "$kind: 'flic: FILE: the picture has no pixels'" \
            grep -qx "flic: $E2E_TMP/$kind.flc: the picture has no pixels" "$DIR/err"
    done
else
    fail "after two pictures without pixels the next file plays"
    cat "$DIR/err"
fi
exec 7>&-

# ---- --scale beyond the screen ---------------------------------------------------
# 320 x 200 at 64 times would be 20480 x 15360: it gets the largest whole
# scale that fits, 4 (1280 x 960 at 4:3), and says so once for both files.
play scale --scale 64 "$E2E_TMP/still.flc" "$E2E_TMP/still.flc"
if wait_for 20 find_window still.flc; then
    window_geometry "$WID"
    check "--scale 64: the largest scale that fits, 1280 x 960 (got ${WIN_W} x ${WIN_H})" \
        eval '[ "$WIN_W" = 1280 ] && [ "$WIN_H" = 960 ]'
    check "--scale 64: every pixel the library's" \
        wait_for 10 eval 'frames=$E2E_TMP/still shows 1 320 240 >/dev/null'
    key n
    check "--scale 64: the second file opens" wait_for 10 eval 'find_window still.flc && title_has "frame 1 / 1"'
    key q
    status_after_exit
    check "--scale 64: status 0 (got $RC)" [ "$RC" = 0 ]
    check "--scale 64: said once ($(head -c 300 "$DIR/err"))" \
        eval '[ "$(wc -l <"$DIR/err")" = 1 ] && grep -qx "flic: play: --scale 64 does not fit on the screen; using 4" "$DIR/err"'
else
    fail "--scale 64 opens its window"
    cat "$DIR/err"
fi
exec 7>&-
# A picture wider than the screen: a window that fits, the picture smaller.
PYTHONPATH=$E2E_SCRIPTS python3 - "$E2E_TMP/wide.png" <<'PY'
import sys
from pngfile import write_png
W, H = 2400, 60
pal = b''.join(bytes((i, i, 255 - i)) for i in range(256))
write_png(sys.argv[1], W, H, bytes((x // 10) & 255 for x in range(W)) * H, 3, pal)
PY
encode "$E2E_TMP/wide.flc" 100 "$E2E_TMP/wide.png"
play wide --scale 1 "$E2E_TMP/wide.flc"
if wait_for 20 find_window wide.flc; then
    window_geometry "$WID"
    check "2400 x 60 at --scale 1: a window no wider than the screen (${WIN_W} x ${WIN_H} on ${XVFB_W})" \
        eval '[ "$WIN_W" -le "$XVFB_W" ] && [ "$WIN_W" -ge $((XVFB_W - 16)) ] && [ "$WIN_H" -lt 60 ]'
    key q
    status_after_exit
    check "2400 x 60: says the picture is shown smaller" \
        grep -qx "flic: play: --scale 1 does not fit on the screen; the picture is shown smaller" "$DIR/err"
else
    fail "2400 x 60 opens its window"
    cat "$DIR/err"
fi
exec 7>&-

finish e2e_play_window
