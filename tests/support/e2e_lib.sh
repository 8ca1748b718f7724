# shellcheck shell=bash
# Helpers for the end-to-end tests and the player benchmark (sourced by bash).
#
# Every test gets a temporary folder ($E2E_TMP), counts its checks with
# check/fail, and on exit stops only the processes it started itself
# (registered with own_pid) and its own tmux server.
#
# CHECK, when set, is an extended regular expression over the checks'
# names (any case): only the checks that it matches are run and reported,
# the others are counted as skipped (see check below).

E2E_PASSED=0
E2E_FAILED=0
E2E_SKIPPED=0
E2E_PIDS=()
E2E_TMUX=""
E2E_TMP=$(mktemp -d)
E2E_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd) # this folder, for its Python modules

e2e_cleanup() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${E2E_PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    if [ -n "$E2E_TMUX" ]; then
        tmux -S "$E2E_TMUX" kill-server 2>/dev/null
    fi
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM HUP

own_pid() { E2E_PIDS+=("$1"); }

# wanted NAME: whether the check of that name is to run (always, without
# CHECK).
wanted() {
    [ -z "${CHECK:-}" ] && return 0
    local re=$CHECK matched
    shopt -s nocasematch
    [[ $1 =~ $re ]]
    matched=$?
    shopt -u nocasematch
    return $matched
}
if [ -n "${CHECK:-}" ]; then
    [[ "" =~ $CHECK ]]
    if [ $? = 2 ]; then
        echo "$(basename "$0" .sh): CHECK='$CHECK' is not an extended regular expression"
        exit 2
    fi
fi

# pass and fail report a check's verdict. A pass that CHECK leaves out is
# counted as skipped; a failure is always reported, since a step that the
# checks after it need may be what failed.
pass() {
    wanted "$*" || { E2E_SKIPPED=$((E2E_SKIPPED + 1)); return 0; }
    E2E_PASSED=$((E2E_PASSED + 1))
    echo "ok: $*"
}

fail() {
    E2E_FAILED=$((E2E_FAILED + 1))
    echo "FAIL: $*"
}

# check "what" command...: passes when the command succeeds. A check that
# CHECK leaves out is skipped without running its command, unless the
# command is one that what follows builds on: a run recorded for the
# checks after it (runs) or a wait for a state (wait_for, has_slept, also
# inside an eval). Those still run, so that the checks after them find
# things as a full run leaves them; their passes count as skipped.
check() {
    case " ${*:2} " in
    " runs "* | *wait_for* | *has_slept*) check_step "$@" ;;
    *) if wanted "$1"; then check_step "$@"; else E2E_SKIPPED=$((E2E_SKIPPED + 1)); fi ;;
    esac
}

# check_step "what" command...: a check whose command makes what later
# lines use (a file, a record of its output): the command runs even when
# CHECK leaves the check out, and then only a failure is reported.
check_step() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# Prints the closing line and exits 0 only if nothing failed. With CHECK,
# it also says how many checks were skipped; when CHECK matched none, the
# test says it was skipped (ctest counts it so) instead of passing.
finish() {
    if [ -z "${CHECK:-}" ]; then
        echo "$1: $E2E_PASSED passed, $E2E_FAILED failed"
    elif [ $((E2E_PASSED + E2E_FAILED)) = 0 ]; then
        echo "$1: skipped, CHECK='$CHECK' matches none of its checks ($E2E_SKIPPED)"
        exit 0
    else
        echo "$1: $E2E_PASSED passed, $E2E_FAILED failed, $E2E_SKIPPED skipped (CHECK='$CHECK')"
    fi
    [ "$E2E_FAILED" = 0 ] && [ "$E2E_PASSED" -gt 0 ]
    exit $?
}

now_ms() { date +%s%3N; }

# wait_for SECONDS command...: polls the command every 50 ms until it
# succeeds (0) or the time is up (1).
wait_for() {
    local limit=$(($(now_ms) + $1 * 1000))
    shift
    while ! "$@"; do
        [ "$(now_ms)" -ge "$limit" ] && return 1
        sleep 0.05
    done
    return 0
}

# sleeps PID: how often the main thread of the process has gone to sleep so
# far (its voluntary context switches); nothing once the process is gone.
sleeps() { sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null; }

# has_slept PID N: waits (10 s at most) until the process has gone to sleep
# N more times than now. A program that plays frames or waits for a key
# sleeps at least once a frame or a look at its input, so this lets it go
# on by N of those, on a fast machine or a slow one. 1 when the process
# ends first or the time is up.
has_slept() {
    local n
    n=$(sleeps "$1")
    [ -n "$n" ] || return 1
    wait_for 10 eval "[ \"\$(sleeps $1)\" -ge $((n + $2)) ] 2>/dev/null"
}

# asleep_untimed PID: the main thread of the process sleeps in poll or ppoll
# with no time limit and has not woken in the 50 ms since the last look: it
# waits for an event and for nothing else, as a paused viewer does. (The
# system call numbers are those of x86-64, poll 7 and ppoll 271, and of
# arm64, ppoll 73.)
asleep_untimed() {
    local before call
    before=$(sleeps "$1")
    [ -n "$before" ] || return 1
    sleep 0.05
    call=$(cut -d' ' -f1,4 "/proc/$1/syscall" 2>/dev/null) || return 1
    [ "$(sleeps "$1")" = "$before" ] || return 1
    case $call in
    "7 0xffffffff" | "7 0xffffffffffffffff" | "271 0x0" | "73 0x0") return 0 ;;
    esac
    return 1
}

# Skips the whole test (exit 0 with a note) when a program it needs is missing.
need() {
    local p
    for p in "$@"; do
        if ! command -v "$p" >/dev/null 2>&1; then
            echo "$(basename "$0" .sh): skipped, $p is not installed (scripts/deps installs it)"
            exit 0
        fi
    done
}

# make_flic OUT KIND: writes a small FLC file.
#   still  one frame, the known picture of picture_rgb (below), held 5 s per
#          frame, and an empty ring frame
#   anim   20 frames of a moving band over a fixed palette, 50 ms a frame,
#          each a full LITERAL picture, and the ring frame back to frame 1
#   nowidth, noheight  a picture 0 wide (0 x 200) or 0 high (320 x 0), one
#          frame (a palette and a BLACK chunk), nothing else wrong with it
#   slow   3 frames of the still picture whose delay says two minutes
make_flic() {
    PYTHONPATH=$E2E_SCRIPTS python3 - "$1" "$2" <<'PY'
import sys
from flicbytes import BLACK, chunk, color, file, frame, literal
out, kind = sys.argv[1], sys.argv[2]
W, H = 320, 200

def still_palette():
    # 256 distinct colours, also after the DAC drops the two low bits.
    rgb = []
    for i in range(256):
        rgb += [(i & 63) << 2, ((i >> 6) * 21) << 2, (63 - (i & 63)) << 2]
    return rgb

def still_picture():
    # Horizontal neighbours differ by 1, vertical ones by 3: a picture
    # shifted or scaled by even one logical pixel does not match.
    return [(x + 3 * y + (x * y) // 64) & 255 for y in range(H) for x in range(W)]

if kind == 'still':
    frames, speed = [frame([color(still_palette()), literal(still_picture())])], 5000
    ring = frame([])
elif kind == 'anim':
    speed = 50
    pal = []
    for i in range(256):
        pal += [i, (i * 3) & 255, 255 - i]
    pics = []
    for f in range(20):
        pics.append([(((x + 16 * f) % W) // 2 + y // 4) & 255 for y in range(H) for x in range(W)])
    frames = [frame([color(pal), literal(pics[0])])]
    frames += [frame([literal(p)]) for p in pics[1:]]
    ring = frame([literal(pics[0])])
elif kind in ('nowidth', 'noheight'):
    W, H = (0, 200) if kind == 'nowidth' else (320, 0)
    frames, speed = [frame([color(still_palette()), chunk(BLACK, b'')])], 50
    ring = frame([])
elif kind == 'slow':
    speed = 120000
    frames = [frame([color(still_palette()), literal(still_picture())])]
    frames += [frame([]), frame([])]
    ring = frame([])
else:
    sys.exit('unknown kind ' + kind)

data = file(frames + [ring], width=W, height=H, speed=speed, count=len(frames), aspect=(0, 0))
open(out, 'wb').write(data)
PY
}

# still_expected FLIC OUT FLIC_TOOL: writes the first frame of the "still"
# file as the window must show it, 320 x 200 RGB bytes: the picture and
# palette from `flic export` (the file's own 8-bit colours), each component
# through the 6-bit DAC as the player shows it.
still_expected() {
    local tool=$3 dir=$E2E_TMP/export
    rm -rf "$dir"
    "$tool" export "$1" "$dir" >/dev/null || return 1
    PYTHONPATH=$E2E_SCRIPTS python3 - "$dir/00001.png" "$2" <<'PY'
import sys
from pngfile import read_png_rgba
w, h, rgba = read_png_rgba(sys.argv[1])
if (w, h) != (320, 200):
    sys.exit(f'unexpected PNG: {w} x {h}')
rgb = b''.join(rgba[i:i + 3] for i in range(0, len(rgba), 4))
out = bytes(((v >> 2) << 2) | (v >> 6) for v in rgb)
open(sys.argv[2], 'wb').write(out)
PY
    # shellcheck disable=SC2034 # read by the scripts that source this one
    STILL_REFERENCE="the reader's headless decoding (flic export)"
}

# Starts Xvfb on a free display number; sets DISPLAY, XVFB_PID and the
# screen's size XVFB_W x XVFB_H, and registers the server's process. Tests
# run side by side, each with a server of its own: the number is drawn at
# random from a wide range, and the screen gets a width of its own, by which
# the test makes sure that the server that answers is the one it started.
# Returns 1 when no server comes up.
XVFB_H=1200
start_xvfb() {
    local n
    for _ in 1 2 3 4 5 6; do
        n=$((200 + RANDOM % 3000))
        XVFB_W=$((1600 + RANDOM % 200))
        Xvfb ":$n" -screen 0 "${XVFB_W}x${XVFB_H}x24" -nolisten tcp >"$E2E_TMP/xvfb.log" 2>&1 &
        XVFB_PID=$!
        export DISPLAY=":$n"
        if wait_for 20 eval 'xdpyinfo 2>/dev/null | grep -q "dimensions: *${XVFB_W}x${XVFB_H} " || ! kill -0 "$XVFB_PID" 2>/dev/null' &&
            kill -0 "$XVFB_PID" 2>/dev/null; then
            own_pid "$XVFB_PID"
            return 0
        fi
        kill -9 "$XVFB_PID" 2>/dev/null  # not ours to clean up after
        wait "$XVFB_PID" 2>/dev/null
    done
    echo "Xvfb did not start:"
    cat "$E2E_TMP/xvfb.log"
    return 1
}

# The shown window of the player (its title is "player"), if there is one.
player_window() { xdotool search --onlyvisible --name '^player$' 2>/dev/null | head -n 1; }
has_player_window() { [ -n "$(player_window)" ]; }
# No window of that title at all, shown or not.
no_player_window() { [ -z "$(xdotool search --name '^player$' 2>/dev/null)" ]; }

# window_geometry WID: sets WIN_X WIN_Y WIN_W WIN_H (absolute, in pixels).
window_geometry() {
    local info
    info=$(xwininfo -id "$1") || return 1
    WIN_X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\).*/\1/p')
    WIN_Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *\(-*[0-9]*\).*/\1/p')
    WIN_W=$(echo "$info" | sed -n 's/.*Width: *\([0-9]*\).*/\1/p')
    WIN_H=$(echo "$info" | sed -n 's/.*Height: *\([0-9]*\).*/\1/p')
}

# screen_matches WID EXPECTED: takes a screenshot of the screen and checks
# that the window shows the 320 x 200 RGB picture in the file EXPECTED at
# 4:3, as large as fits and centred, in a black frame: the centre of each of
# the 320 x 200 logical pixels must have the expected colour, and the frame
# around the picture must be black. Prints what differs.
screen_matches() {
    window_geometry "$1" || return 1
    import -window root -depth 8 rgb:"$E2E_TMP/shot.rgb" 2>/dev/null || return 1
    python3 - "$E2E_TMP/shot.rgb" "$2" "$WIN_X" "$WIN_Y" "$WIN_W" "$WIN_H" "$XVFB_W" "$XVFB_H" <<'PY'
import sys
W, H = 320, 200
shot = open(sys.argv[1], 'rb').read()
exp = open(sys.argv[2], 'rb').read()
wx, wy, ww, wh, SW, SH = map(int, sys.argv[3:9])
if len(shot) != SW * SH * 3:
    sys.exit(f'  the screenshot has {len(shot)} bytes, expected {SW}x{SH}x3')
if len(exp) != W * H * 3:
    sys.exit(f'  the expected picture has {len(exp)} bytes')
if wx < 0 or wy < 0 or wx + ww > SW or wy + wh > SH:
    sys.exit(f'  the window ({ww}x{wh} at {wx},{wy}) is not wholly on the screen')
def at(x, y):
    i = ((wy + y) * SW + wx + x) * 3
    return tuple(shot[i:i + 3])
# The picture: 4:3, as large as fits, centred.
if ww * 3 > wh * 4:
    ph = wh; pw = wh * 4 / 3
else:
    pw = ww; ph = ww * 3 / 4
ox = (ww - pw) / 2; oy = (wh - ph) / 2
bad = 0
for y in range(H):
    for x in range(W):
        sx = int(ox + (x + 0.5) * pw / W); sy = int(oy + (y + 0.5) * ph / H)
        i = (y * W + x) * 3
        want = tuple(exp[i:i + 3])
        got = at(sx, sy)
        if got != want:
            if bad < 5:
                print(f'  logical pixel ({x},{y}) at ({sx},{sy}): {got}, expected {want}')
            bad += 1
# The frame: a point in the middle of each bar that the window has.
for sx, sy in [(int(ox) // 2, wh // 2), (ww - 1 - int(ox) // 2, wh // 2),
               (ww // 2, int(oy) // 2), (ww // 2, wh - 1 - int(oy) // 2)]:
    if (sx < ox - 1 or sx > ox + pw or sy < oy - 1 or sy > oy + ph) and at(sx, sy) != (0, 0, 0):
        print(f'  frame at ({sx},{sy}) is {at(sx, sy)}, expected black')
        bad += 1
if bad:
    print(f'  {bad} samples differ (window {ww}x{wh} at {wx},{wy})')
sys.exit(1 if bad else 0)
PY
}

# Sends WM_DELETE_WINDOW to a window, as a window manager's close button does.
close_window() {
    python3 - "$1" <<'PY'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('data', ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]

d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
win = int(sys.argv[1])
ev = XEvent()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = win
ev.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
ev.xclient.format = 32
ev.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
ev.xclient.data[1] = 0  # CurrentTime
x.XSendEvent(d, win, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

# A tmux server of the test's own, on a socket in its temporary folder.
tmux_start() {
    E2E_TMUX=$E2E_TMP/tmux.sock
    tmux -S "$E2E_TMUX" -f /dev/null new-session -d -x 80 -y 25 -s e2e "sh"
}
t() { tmux -S "$E2E_TMUX" "$@"; }

# The program a terminal test runs in a tmux window: $DIR holds its "before"
# terminal mode and, once it ends, its status "rc"; $TTY is the pane's
# terminal and $WIN its window.
term_taken() { [ -s "$DIR/before" ] && [ "$(stty -g <"$TTY")" != "$(cat "$DIR/before")" ]; }
ended() { [ -s "$DIR/rc" ]; }
status() { cat "$DIR/rc" 2>/dev/null; }
screen() { t capture-pane -p -t "$WIN"; }
