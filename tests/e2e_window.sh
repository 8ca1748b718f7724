# shellcheck shell=bash
# The player in a real window under Xvfb: the picture as the window shows
# it, pixel for pixel, at 4:3 and centred when resized; a key in the window
# or closing it ends playback, the window goes and the credits follow.
# Usage: bash e2e_window.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
. "$2/tests/support/e2e_lib.sh"
player=$build/player
need python3 Xvfb xdotool xwininfo xdpyinfo import

start_xvfb || { fail "Xvfb starts"; finish e2e_window; }

# What the window must show of the first frame.
make_flic "$E2E_TMP/still.flc" still
expected=$E2E_TMP/expected.rgb
still_expected "$E2E_TMP/still.flc" "$expected" "$build/tools/flic" || { fail "the expected picture"; finish e2e_window; }
echo "reference: $STILL_REFERENCE"
# The window shows the DAC: each colour's top six bits, widened to eight as
# (v << 2) | (v >> 4). (A decoding that gives the file's 8-bit colours
# becomes that; one that gave the DAC's already stays as it is.)
python3 - "$expected" <<'PY'
import sys
p = sys.argv[1]
dac = bytes(((b >> 2) << 2) | (b >> 6) for b in range(256))
rgb = open(p, 'rb').read()
open(p, 'wb').write(rgb.translate(dac))
PY

# start_player NAME: the player in $E2E_TMP/NAME on the "still" file, with
# standard input a pipe that the test holds open on fd 7 (so the input never
# ends and the last key can be typed there).
start_player() {
    DIR=$E2E_TMP/$1
    mkdir -p "$DIR"
    cp "$E2E_TMP/still.flc" "$DIR/movra.dat"
    mkfifo "$DIR/keys"
    (cd "$DIR" && exec "$player" <keys >out 2>err) &
    PLAYER_PID=$!
    own_pid "$PLAYER_PID"
    exec 7>"$DIR/keys"
}

# end_player: the last key on standard input; the player must exit 0.
end_player() {
    printf q >&7
    exec 7>&-
    local rc=none
    if wait_for 10 eval '! kill -0 "$PLAYER_PID" 2>/dev/null'; then
        wait "$PLAYER_PID"
        rc=$?
    fi
    check "$1: the last key ends it with status 0 (got $rc)" [ "$rc" = 0 ]
}

# What there is to see when a window did not come.
window_diagnosis() {
    echo "  player output: $(tr -d '\033' <"$DIR/out" | head -c 200)"
    echo "  player errors: $(head -c 500 "$DIR/err")"
    echo "  Xvfb on $DISPLAY: $(kill -0 "$XVFB_PID" 2>/dev/null && echo running || echo gone)," \
        "$(xdpyinfo >/dev/null 2>&1 && echo answering || echo not answering)"
    xwininfo -root -tree | grep -i player
}

credits_shown() { grep -q 'VGA by:' "$DIR/out" && grep -q 'Darva' "$DIR/out" && grep -q 'VaNTA 94' "$DIR/out"; }
still_running() { kill -0 "$PLAYER_PID" 2>/dev/null; }

# ---- a key in the window --------------------------------------------------
start_player key
if ! wait_for 20 has_player_window; then
    fail "a window titled \"player\" opens"
    cat "$DIR/err"
    echo "DISPLAY=$DISPLAY; Xvfb log:"; cat "$E2E_TMP/xvfb.log"
    xwininfo -root -tree | grep -i player
    finish e2e_window
fi
pass "a window titled \"player\" opens"
wid=$(player_window)
window_geometry "$wid"
check "the window is 960 x 720 (got ${WIN_W} x ${WIN_H})" eval '[ "$WIN_W" = 960 ] && [ "$WIN_H" = 720 ]'

# The frame may take a moment to arrive: poll until it matches.
if wait_for 15 screen_matches "$wid" "$expected" >/dev/null; then
    pass "960 x 720: every logical pixel shows the picture in its palette"
else
    fail "960 x 720: the window shows the picture"
    screen_matches "$wid" "$expected"
fi

# Wider and taller windows: the picture keeps 4:3, centred in black.
resized_to() { window_geometry "$wid" && [ "$WIN_W" = "$1" ] && [ "$WIN_H" = "$2" ]; }
for size in "1200 720" "800 900"; do
    read -r w h <<<"$size"
    xdotool windowmove "$wid" 0 0 windowsize "$wid" "$w" "$h"
    if wait_for 10 resized_to "$w" "$h" && wait_for 15 screen_matches "$wid" "$expected" >/dev/null; then
        pass "$w x $h: the picture at 4:3, centred in a black frame"
    else
        fail "$w x $h: the picture at 4:3, centred in a black frame"
        screen_matches "$wid" "$expected"
    fi
done

check "still playing before any key" eval 'still_running && ! credits_shown'
check "nothing on standard output before the key but the clearing" eval '! grep -q "VGA" "$DIR/out"'

# A key as the keyboard gives it (XTEST), to the window under the pointer.
xdotool mousemove --window "$wid" 100 100
xdotool key space
check "a key in the window closes it" wait_for 10 no_player_window
check "the credits reach the output" wait_for 10 credits_shown
sleep 0.3
check "the player then waits for one more key" still_running
end_player "key in the window"
check "nothing on standard error" [ ! -s "$DIR/err" ]

# ---- closing the window ---------------------------------------------------
start_player close
if wait_for 20 has_player_window; then
    wid=$(player_window)
    wait_for 15 screen_matches "$wid" "$expected" >/dev/null
    close_window "$wid"
    check "closing the window takes it down" wait_for 10 no_player_window
    check "closing the window brings the credits" wait_for 10 credits_shown
    end_player "closed window"
else
    fail "the second run opens its window"
    window_diagnosis
fi

# ---- a key typed on standard input while the window is up -----------------
start_player stdin
if wait_for 20 has_player_window; then
    printf k >&7
    check "a key on standard input closes the window" wait_for 10 no_player_window
    check "a key on standard input brings the credits" wait_for 10 credits_shown
    end_player "key on standard input"
else
    fail "the third run opens its window"
    window_diagnosis
fi

# ---- standard input that never runs dry ------------------------------------
# An input that always has more (here /dev/zero: every byte a key): the
# first key ends playback and the next ends the credits; reading them must
# not keep the player from it, however much more there is.
DIR=$E2E_TMP/endless
mkdir -p "$DIR"
cp "$E2E_TMP/still.flc" "$DIR/movra.dat"
(cd "$DIR" && exec "$player" </dev/zero >out 2>err) &
endless=$!
own_pid "$endless"
check "endless keys on standard input: the player ends" \
    wait_for 20 eval '! kill -0 "$endless" 2>/dev/null'
check "endless keys on standard input: the credits were shown" credits_shown

finish e2e_window
