# shellcheck shell=bash
# `flic play --terminal` in a real terminal (tmux): the half-block cells of a
# known frame carry the colours of its two pixels, in 24-bit and in
# 256-colour mode; resizing the pane draws the picture again at the new
# size; the keys work from the terminal; a still picture is not written
# again; damage is reported once; and the terminal mode, the cursor and the
# screen are as they were after every way out (q, SIGINT, SIGTERM, SIGHUP,
# SIGQUIT, a crash's SIGSEGV, SIGABRT, SIGFPE or SIGBUS, Ctrl-Z then fg then
# q, a picture without pixels). With neither a display nor a terminal it
# refuses to play; a frame whose delay says minutes plays at 100 ms.
# Usage: bash e2e_play_terminal.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
. "$2/tests/support/e2e_lib.sh"
flic=$build/tools/flic
need python3 tmux

# encode OUT DELAY PNG...: our encoder's animation of the pictures (the
# tool's two spellings: `encode -o OUT`, and the older `encode OUT`).
encode() {
    local out=$1 delay=$2
    shift 2
    "$flic" encode -o "$out" --delay "$delay" "$@" >/dev/null 2>&1 ||
        "$flic" encode "$out" "$@" --delay "$delay" >/dev/null
}

# ---- the animations -----------------------------------------------------------
# pic.flc: 4 frames of 80 x 48 at one second each, so an 80 x 25 pane shows
# it at one half block a pixel. Frame f, pixel (x, y): palette index
# (x + 3y + 50f) & 255; entry i is (i, 7i & 255, 255 - i).
# one.flc: its first frame alone.
mkdir -p "$E2E_TMP/png"
PYTHONPATH=$E2E_SCRIPTS python3 - "$E2E_TMP/png" <<'PY'
import sys
from pngfile import write_png
out = sys.argv[1]
pal = b''.join(bytes((i, (i * 7) & 255, 255 - i)) for i in range(256))
for f in range(4):
    pixels = bytes((x + 3 * y + 50 * f) & 255 for y in range(48) for x in range(80))
    write_png(f'{out}/{f}.png', 80, 48, pixels, 3, pal)
PY
encode "$E2E_TMP/pic.flc" 1000 "$E2E_TMP"/png/*.png &&
    encode "$E2E_TMP/one.flc" 100 "$E2E_TMP/png/0.png" ||
    { fail "flic encode"; finish e2e_play_terminal; }

# cells.py CAPTURE MODE FRAME COLS ROWS: the capture (capture-pane -e -p)
# shows frame FRAME of pic.flc in COLS x ROWS cells from the top-left
# corner, each an upper half block whose foreground is the colour of the
# pixel under the centre of its top half and background that of its bottom
# half. MODE 24: the colours themselves; 256: the nearest entry of the
# palette's cube (16-231) or grey ramp (232-255).
cat >"$E2E_TMP/cells.py" <<'PY'
import re, sys
capture, mode, frame, cols, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
W, H = 80, 48
def colour(i):
    return (i, (i * 7) & 255, 255 - i)
LEVELS = [0, 95, 135, 175, 215, 255]
def nearest(c):
    options = [(16 + 36 * r + 6 * g + b, (LEVELS[r], LEVELS[g], LEVELS[b]))
               for r in range(6) for g in range(6) for b in range(6)]
    options += [(232 + k, (8 + 10 * k,) * 3) for k in range(24)]
    return min(options, key=lambda o: (sum((a - b) ** 2 for a, b in zip(o[1], c)), o[0]))[0]
def expected(x, y):
    i = (x + 3 * y + 50 * frame) & 255
    return ('rgb', colour(i)) if mode == '24' else ('idx', nearest(colour(i)))

# The screen as cells: (character, foreground, background).
screen = []
fg = bg = None  # the codes run on from line to line
for line in open(capture, encoding='utf-8').read().split('\n'):
    cells = []
    for part in re.split(r'(\x1b\[[0-9;]*m)', line):
        if part.startswith('\x1b['):
            p = [int(v) if v else 0 for v in part[2:-1].split(';')]
            k = 0
            while k < len(p):
                if p[k] == 0: fg = bg = None
                elif p[k] == 39: fg = None
                elif p[k] == 49: bg = None
                elif p[k] in (38, 48) and k + 1 < len(p):
                    if p[k + 1] == 2:
                        c = ('rgb', tuple(p[k + 2:k + 5])); k += 4
                    else:
                        c = ('idx', p[k + 2]); k += 2
                    if p[k - (4 if c[0] == 'rgb' else 2)] == 38: fg = c
                    else: bg = c
                k += 1
        else:
            cells += [(ch, fg, bg) for ch in part]
    screen.append(cells)
bad = 0
for r in range(rows):
    for c in range(cols):
        top_y = (2 * (2 * r) + 1) * H // (2 * 2 * rows)
        bottom_y = (2 * (2 * r + 1) + 1) * H // (2 * 2 * rows)
        x = (2 * c + 1) * W // (2 * cols)
        want = ('\u2580', expected(x, top_y), expected(x, bottom_y))
        got = screen[r][c] if r < len(screen) and c < len(screen[r]) else None
        if got != want:
            if bad < 5:
                print(f'  cell ({c},{r}): {got}, expected {want}')
            bad += 1
if bad:
    print(f'  {bad} of {cols * rows} cells differ')
sys.exit(1 if bad else 0)
PY

tmux_start

# launch NAME ENV... -- ARGS...: `flic play --terminal ARGS` in a tmux
# window of its own (80 x 25), run by a shell with job control as an
# interactive one has: it records the terminal mode before and after, the
# process id and the exit status; when the job stops it records the mode in
# "stopped", puts its own back (as a shell does for its prompt) and brings
# the job back with `fg` once the file "go" exists.
launch() {
    local name=$1 envs=""
    shift
    while [ "$1" != -- ]; do envs="$envs $1"; shift; done
    shift
    DIR=$E2E_TMP/$name
    WIN=$name
    mkdir -p "$DIR"
    # (The trap keeps bash going when its job dies of SIGINT; the job
    # itself starts with the signal's default action.)
    cat >"$DIR/run.sh" <<EOF
set -m
ulimit -c 0
trap : INT
stty -g >before
sh -c 'echo \$\$ >pid; exec env -u COLORTERM $envs "$flic" play --terminal $*'
st=\$?
if [ \$st = $((128 + $(kill -l TSTP))) ]; then
    stty -g >stopped
    stty \$(cat before)
    while [ ! -e go ]; do sleep 0.05; done
    fg >/dev/null
    st=\$?
fi
stty -g >after
echo \$st >rc.tmp && mv rc.tmp rc
exec sleep 600
EOF
    t new-window -d -n "$name" -c "$DIR" "bash run.sh"
    t resize-window -t "$name" -x 80 -y 25
    TTY=$(t display-message -p -t "$name" '#{pane_tty}')
    wait_for 10 test -s "$DIR/pid"
    PID=$(cat "$DIR/pid")
}
status_line() { screen | grep ' — frame ' | tail -n 1; }
status_has() { status_line | grep -q -- "$1"; }
cells_show() {  # MODE FRAME COLS ROWS
    t capture-pane -e -p -t "$WIN" >"$DIR/capture" && python3 "$E2E_TMP/cells.py" "$DIR/capture" "$@"
}
frame_shown() { status_line | sed -n 's/.* frame \([0-9]*\) \/ .*/\1/p'; }
restored() {  # WHAT: mode, cursor and screen back as they were
    check "$1: the terminal mode is as it was" \
        eval '[ -s "$DIR/after" ] && [ "$(cat "$DIR/after")" = "$(cat "$DIR/before")" ]'
    check "$1: the cursor is shown and the normal screen is back" \
        [ "$(t display-message -p -t "$WIN" '#{cursor_flag},#{alternate_on}')" = "1,0" ]
}

# ---- colours ------------------------------------------------------------------
for mode in 24 256; do
    if [ $mode = 24 ]; then colorterm=COLORTERM=truecolor; else colorterm=TERM=xterm-256color; fi
    launch "colour$mode" "$colorterm" -- "$E2E_TMP/pic.flc"
    if ! wait_for 10 eval 'status_has "pic.flc — frame"'; then
        fail "$mode-bit colour: the picture and its status line appear"
        screen | tail -n 3
        continue
    fi
    t send-keys -t "$WIN" ' '
    check "$mode: space pauses (the status line says so)" wait_for 5 status_has paused
    n=$(frame_shown)
    if wait_for 5 cells_show $mode $((n - 1)) 80 24 >/dev/null; then
        pass "$mode: frame $n as 80 x 24 half-block cells, each with its two pixels' colours"
    else
        fail "$mode: frame $n as half-block cells"
        cells_show $mode $((n - 1)) 80 24
    fi
    if [ $mode = 24 ]; then
        # The arrow key's escape sequence: one second on is one frame.
        next=$((n % 4 + 1))
        t send-keys -t "$WIN" Right
        check "Right seeks one second on: frame $next" wait_for 5 eval '[ "$(frame_shown)" = $next ]'
        check "Right: the cells show frame $next" wait_for 5 cells_show 24 $((next - 1)) 80 24
        # Shift+Right, ten seconds on: ten frames, around the loop of four.
        far=$(((next - 1 + 10) % 4 + 1))
        t send-keys -t "$WIN" S-Right
        check "Shift+Right seeks ten seconds on: frame $far" wait_for 5 eval '[ "$(frame_shown)" = $far ]'
        next=$far
        # A smaller pane: the picture drawn again, scaled to fit.
        t resize-window -t "$WIN" -x 40 -y 13
        check "resized to 40 x 13: the picture in 40 x 12 cells" \
            wait_for 5 cells_show 24 $((next - 1)) 40 12
        check "resized: the status line is on the last row" \
            eval 'screen | sed -n 13p | grep -q "pic.flc — frame $next / 4"'
    fi
    # 24-bit ends with q, 256-colour with Escape (a lone one, told from the
    # start of a key's sequence by the pause after it).
    if [ $mode = 24 ]; then k=q; else k=Escape; fi
    t send-keys -t "$WIN" $k
    check "$mode: $k ends it" wait_for 10 ended
    check "$mode: exit status 0 (got $(status))" [ "$(status)" = 0 ]
    restored "$mode: $k"
done

# ---- every way out ------------------------------------------------------------
# The last four as a crash of the view's code ends it: the terminal is given
# back first, then the program dies of the signal all the same.
for sig in INT TERM HUP QUIT SEGV ABRT FPE BUS; do
    launch "sig$sig" -- "$E2E_TMP/pic.flc"
    wait_for 10 term_taken
    wait_for 10 eval 'status_has "pic.flc — frame"'
    kill -s "$sig" "$PID"
    if wait_for 10 ended; then
        check "SIG$sig: it dies of the signal (status $(status))" [ "$(status)" = $((128 + $(kill -l "$sig"))) ]
        restored "SIG$sig"
    else
        fail "SIG$sig ends it"
    fi
done

# A picture 0 wide or 0 high: reported, the next file plays, and the
# terminal is as it was.
make_flic "$E2E_TMP/nowidth.flc" nowidth
make_flic "$E2E_TMP/noheight.flc" noheight
for kind in nowidth noheight; do
    launch "$kind" -- "$E2E_TMP/$kind.flc" "$E2E_TMP/pic.flc"
    check "$kind: the next file plays" wait_for 10 eval 'status_has "pic.flc — frame"'
    t send-keys -t "$WIN" q
    if wait_for 10 ended; then
        check "$kind: status 1 (got $(status))" [ "$(status)" = 1 ]
        restored "$kind"
        check "$kind: 'flic: FILE: the picture has no pixels'" \
            eval 't capture-pane -p -J -t "$WIN" | grep -qx "flic: $E2E_TMP/$kind.flc: the picture has no pixels"'
    else
        fail "$kind: q ends it"
    fi
done

launch stop -- "$E2E_TMP/pic.flc"
wait_for 10 term_taken
wait_for 10 eval 'status_has "pic.flc — frame"'
t send-keys -t "$WIN" C-z
if wait_for 10 eval '[ -s "$DIR/stopped" ]'; then
    check "Ctrl-Z: while stopped, the terminal mode is as it was" \
        [ "$(cat "$DIR/stopped")" = "$(cat "$DIR/before")" ]
    check "Ctrl-Z: while stopped, the cursor is shown and the normal screen is back" \
        [ "$(t display-message -p -t "$WIN" '#{cursor_flag},#{alternate_on}')" = "1,0" ]
    touch "$DIR/go"
    check "Ctrl-Z, fg: the key mode is back" wait_for 10 term_taken
    check "Ctrl-Z, fg: the picture is drawn again" \
        wait_for 10 eval 'cells_show 256 "$(($(frame_shown) - 1))" 80 24 >/dev/null'
    t send-keys -t "$WIN" q
    check "Ctrl-Z, fg, q: a single key ends it with status 0" \
        eval 'wait_for 10 ended && [ "$(status)" = 0 ]'
    restored "Ctrl-Z, fg, q"
else
    fail "Ctrl-Z stops it"
fi

# ---- output that is not a terminal ----------------------------------------------
# A picture that does not change is drawn once: a one-frame file loops for
# ever, and the output stays the size it was after the first frame.
out=$E2E_TMP/still.out
COLUMNS=80 LINES=25 "$flic" play --terminal "$E2E_TMP/one.flc" </dev/null >"$out" 2>"$E2E_TMP/still.err" &
pid=$!
own_pid "$pid"
# The first frame is written whole, status line and all; then the file
# plays on, ten frames of 100 ms at least, each a sleep until it is due.
wait_for 10 grep -q 'frame 1 / 1' "$out"
s1=$(stat -c %s "$out")
check "a still picture: it plays on, ten frames" has_slept "$pid" 10
s2=$(stat -c %s "$out")
kill "$pid"
check "a still picture is written once ($s1 bytes), not again as it loops ($s2 bytes ten frames later)" \
    eval '[ "$s1" -gt 1920 ] && [ "$s1" = "$s2" ]'

# Neither a display nor a terminal: refused, nothing written.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$flic" play "$E2E_TMP/one.flc" \
    </dev/null >"$E2E_TMP/none.out" 2>"$E2E_TMP/none.err"
rc=$?
check "no display, no terminal: status 2 (got $rc)" [ "$rc" = 2 ]
check "no display, no terminal: says so ($(head -c 200 "$E2E_TMP/none.err"))" \
    grep -qx 'flic: play: no display and no terminal to play in' "$E2E_TMP/none.err"
check "no display, no terminal: nothing written to standard output" [ ! -s "$E2E_TMP/none.out" ]

# A delay of two minutes a frame: the three frames play at 100 ms, with one
# note. (The limit only keeps a failing run from taking six minutes.)
make_flic "$E2E_TMP/slow.flc" slow
COLUMNS=80 LINES=25 timeout 60 "$flic" play --terminal --once "$E2E_TMP/slow.flc" \
    </dev/null >"$E2E_TMP/slow.out" 2>"$E2E_TMP/slow.err"
rc=$?
check "a two-minute delay: played through with status 0 (got $rc)" [ "$rc" = 0 ]
check "a two-minute delay: one note ($(head -c 200 "$E2E_TMP/slow.err"))" \
    eval '[ "$(wc -l <"$E2E_TMP/slow.err")" = 1 ] && grep -q "^flic: $E2E_TMP/slow.flc: .*100 ms" "$E2E_TMP/slow.err"'
check "a two-minute delay: every frame shown (frame 3 / 3 reached)" grep -q 'frame 3 / 3' "$E2E_TMP/slow.out"

# Damage: a file cut in its last frame plays what it has, and says so once.
size=$(stat -c %s "$E2E_TMP/pic.flc")
head -c $((size - 300)) "$E2E_TMP/pic.flc" >"$E2E_TMP/cut.flc"
COLUMNS=80 LINES=25 timeout 20 "$flic" play --terminal --once --speed 8 "$E2E_TMP/cut.flc" \
    </dev/null >"$E2E_TMP/cut.out" 2>"$E2E_TMP/cut.err"
rc=$?
check "a damaged file: status 1 (got $rc)" [ "$rc" = 1 ]
check "a damaged file: one report, 'flic: FILE: ...' ($(head -c 200 "$E2E_TMP/cut.err"))" \
    eval '[ "$(wc -l <"$E2E_TMP/cut.err")" = 1 ] && grep -q "^flic: $E2E_TMP/cut.flc: " "$E2E_TMP/cut.err"'
check "a damaged file: its frames are all shown (frame 4 / 4 reached)" \
    grep -q 'frame 4 / 4' "$E2E_TMP/cut.out"

finish e2e_play_terminal
