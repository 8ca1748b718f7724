# shellcheck shell=bash
# The player in a real terminal (tmux): the credits as a user reads them,
# with their colours and the handle typed out; the keys that stop playback
# and end the program; and the terminal mode left as it was found, also
# after SIGINT, SIGTERM, SIGHUP, SIGQUIT (Ctrl-\), while stopped by Ctrl-Z
# and again after `fg`, and when the window system goes away.
# Usage: bash e2e_terminal.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
. "$2/tests/support/e2e_lib.sh"
player=$build/player
need python3 tmux

tmux_start
make_flic "$E2E_TMP/anim.flc" anim

# launch NAME [ENV=VALUE...]: starts the player in a tmux window of its own
# (folder $E2E_TMP/NAME, with the animation as movra.dat). The shell around
# it records the terminal mode before and after, the player's process id and
# its exit status. Sets DIR and TTY.
#
# With JOBS=1 the shell has job control, as an interactive one does: the
# player is a job of its own in the foreground, so the keys that send
# signals (Ctrl-\, Ctrl-Z) reach it alone. When the job stops, the shell
# records the terminal mode in "stopped", puts its own mode back (as an
# interactive shell does for its prompt) and brings the job back with `fg`
# once the file "go" exists.
launch() {
    local name=$1
    shift
    DIR=$E2E_TMP/$name
    mkdir -p "$DIR"
    cp "$E2E_TMP/anim.flc" "$DIR/movra.dat"
    local jobs="" resume=""
    if [ "${JOBS:-}" = 1 ]; then
        jobs="set -m"
        resume="if [ \$st = $((128 + $(kill -l TSTP))) ]; then
    stty -g >stopped
    stty \$(cat before)
    while [ ! -e go ]; do sleep 0.05; done
    fg >/dev/null
    st=\$?
fi"
    fi
    cat >"$DIR/run.sh" <<EOF
$jobs
stty -g >before
sh -c 'echo \$\$ >pid; exec env $* "$player"'
st=\$?
$resume
stty -g >after
printf 'shell again'
echo \$st >rc.tmp && mv rc.tmp rc
exec sleep 600  # keeps the pane and its screen as they are
EOF
    t new-window -d -n "$name" -c "$DIR" "bash run.sh"
    TTY=$(t display-message -p -t "$name" '#{pane_tty}')
    WIN=$name
    wait_for 10 test -s "$DIR/pid"
    PID=$(cat "$DIR/pid")
}

screen_colors() { t capture-pane -e -p -t "$WIN"; }
row() { screen | sed -n "$(($1 + 1))p"; }
mode_restored() { [ -s "$DIR/after" ] && [ "$(cat "$DIR/after")" = "$(cat "$DIR/before")" ]; }
credits_complete() { screen | grep -q '^VaNTA 94$'; }
# What the shell writes after the player carries no colour of the player's.
colours_reset() {
    local line
    line=$(screen_colors | grep 'shell again') && ! echo "$line" | grep -q "$(printf '\033')\[9"
}

# ---- the credits as a user reads them -------------------------------------
launch credits SDL_VIDEODRIVER=dummy
check "credits: the player takes the terminal over (no echo, no line buffering)" wait_for 10 term_taken
has_slept "$PID" 10 # ten frames or so on
check "credits: playing, the terminal is clear" eval '[ -z "$(screen | tr -d " \n")" ] && ! ended'
t send-keys -t "$WIN" x

# Watch the handle being typed out: record each new text of row 1 and when.
log=$DIR/typing
: >"$log"
last=""
limit=$(($(now_ms) + 10000))
while [ "$(now_ms)" -lt "$limit" ]; do
    r=$(row 1)
    if [ "$r" != "$last" ]; then
        echo "$(now_ms) $r" >>"$log"
        last=$r
    fi
    [ "$r" = Darva ] && break
    sleep 0.01
done
typing_ok() {
    python3 - "$log" <<'PY'
import sys
seen = []
for line in open(sys.argv[1]):
    p = line.rstrip('\n').split(' ', 1)
    seen.append((int(p[0]), p[1] if len(p) > 1 else ''))
texts = [s for _, s in seen if s]
prefixes = ['Darva'[:n] for n in range(1, 6)]
if not texts or texts[-1] != 'Darva':
    sys.exit(f'  the handle never completed: {texts}')
if any(s not in prefixes for s in texts) or texts != sorted(texts, key=len):
    sys.exit(f'  row 1 went through {texts}, not the growing handle')
if len(texts) < 4:
    sys.exit(f'  only {texts} seen: not letter by letter')
first = next(t for t, s in seen if s)
last = seen[-1][0]
span = last - first
print(f'  handle typed out over {span} ms through {texts}')
sys.exit(0 if 600 <= span <= 2500 else 1)
PY
}
check "credits: the handle appears letter by letter over about 800 ms" typing_ok
wait_for 5 credits_complete
# Then the acknowledgement, and the cursor where the player leaves it.
credits_settled() { [ -n "$(row 4)" ] && [ "$(t display-message -p -t "$WIN" '#{cursor_x},#{cursor_y}')" = 0,7 ]; }
wait_for 5 credits_settled
expected_rows=$(printf '%s\n' "VGA by:" Darva "VaNTA 94" "")
check "credits: rows 0 to 3 read as expected" [ "$(screen | head -n 4)" = "$expected_rows" ]
check "credits: row 4 holds the acknowledgement, rows 5 and 6 are empty" \
    eval '[ -n "$(row 4)" ] && [ -z "$(row 5)$(row 6)" ]'
check "credits: the cursor rests at column 0 of row 7" \
    [ "$(t display-message -p -t "$WIN" '#{cursor_x},#{cursor_y}')" = "0,7" ]
# shellcheck disable=SC2034 # both are read by the check's eval
esc=$(printf '\033')
# shellcheck disable=SC2034
colours=$(screen_colors | head -n 5)
check "credits: VGA by: bright cyan, handle white, VaNTA 94 bright blue, acknowledgement bright cyan" \
    eval '[ "$(echo "$colours" | sed -n 1p)" = "${esc}[96mVGA by:" ] &&
          [ "$(echo "$colours" | sed -n 2p)" = "${esc}[97mDarva" ] &&
          [ "$(echo "$colours" | sed -n 3p)" = "${esc}[94mVaNTA 94" ] &&
          echo "$colours" | sed -n 5p | grep -q "^${esc}\[96m."'
check "credits: the program waits for the last key" eval '! ended'
t send-keys -t "$WIN" y
check "credits: the last key ends the program" wait_for 10 ended
check "credits: exit status 0 (got $(status))" [ "$(status)" = 0 ]
check "credits: the terminal mode is as it was" mode_restored
# Whatever the shell writes next is in the terminal's own colours again.
check "credits: colours reset at exit" wait_for 5 colours_reset

# ---- two keys typed quickly stop playback and end the program -------------
launch twokeys SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
has_slept "$PID" 10
start=$(now_ms)
t send-keys -t "$WIN" a b
check "two keys: the program ends by itself" wait_for 10 ended
took=$(($(now_ms) - start))
check "two keys: exit status 0 (got $(status))" [ "$(status)" = 0 ]
check "two keys: ends as soon as the credits are complete (took $took ms)" \
    eval '[ "$took" -ge 800 ] && [ "$took" -lt 4000 ]'
check "two keys: the credits are all there" wait_for 5 eval 'screen | grep -q "^VaNTA 94$" && [ -n "$(row 4)" ]'
check "two keys: the terminal mode is as it was" mode_restored

# ---- signals ----------------------------------------------------------------
for sig in INT TERM HUP; do
    launch "sig$sig" SDL_VIDEODRIVER=dummy
    wait_for 10 term_taken
    has_slept "$PID" 6 # playing
    kill -s "$sig" "$PID"
    if wait_for 10 ended; then
        n=$(kill -l "$sig")
        check "SIG$sig during playback: the player dies of it (status $(status))" [ "$(status)" = $((128 + n)) ]
        check "SIG$sig during playback: the terminal mode is as it was" mode_restored
    else
        fail "SIG$sig during playback ends the player"
    fi
done

# A signal during the credits, with a colour set: mode and colours restored.
launch sigcredits SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
t send-keys -t "$WIN" x
wait_for 10 credits_complete
kill -s TERM "$PID"
wait_for 10 ended
check "SIGTERM while waiting for the last key: the terminal mode is as it was" mode_restored
check "SIGTERM while waiting for the last key: colours reset" \
    wait_for 5 colours_reset

# ---- the keys that send signals (the player a job of its own) -------------
quit_ok() {  # $1: where; the player must die of SIGQUIT with the mode back
    if wait_for 10 ended; then
        check "Ctrl-\\ $1: the player dies of SIGQUIT (status $(status))" \
            [ "$(status)" = $((128 + $(kill -l QUIT))) ]
        check "Ctrl-\\ $1: the terminal mode is as it was" mode_restored
    else
        fail "Ctrl-\\ $1 ends the player"
    fi
}
JOBS=1 launch quitplay SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
has_slept "$PID" 6
t send-keys -t "$WIN" 'C-\'
quit_ok "during playback"

JOBS=1 launch quitlast SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
t send-keys -t "$WIN" x
wait_for 10 credits_complete
t send-keys -t "$WIN" 'C-\'
quit_ok "at the last key"
check "Ctrl-\\ at the last key: colours reset" wait_for 5 colours_reset

# Ctrl-Z: stopped with the terminal given back; after `fg` the key mode is
# in force again, so a single key (no Enter) is seen at once.
stopped_state() { [ "$(awk '{ print $3 }' "/proc/$PID/stat" 2>/dev/null)" = T ]; }
suspend_resume() {  # $1: where
    t send-keys -t "$WIN" C-z
    if ! wait_for 10 eval '[ -s "$DIR/stopped" ]'; then
        fail "Ctrl-Z $1: the player stops"
        return 1
    fi
    check "Ctrl-Z $1: the player is stopped" stopped_state
    check "Ctrl-Z $1: while stopped, the terminal mode is as it was" \
        [ "$(cat "$DIR/stopped")" = "$(cat "$DIR/before")" ]
    touch "$DIR/go"
    check "Ctrl-Z $1, fg: the player takes the terminal over again" wait_for 10 term_taken
}
JOBS=1 launch stopplay SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
has_slept "$PID" 6
if suspend_resume "during playback"; then
    t send-keys -t "$WIN" x
    check "Ctrl-Z during playback, fg: a key stops playback" wait_for 10 credits_complete
    t send-keys -t "$WIN" y
    check "Ctrl-Z during playback, fg: the last key ends it with status 0" \
        eval 'wait_for 10 ended && [ "$(status)" = 0 ]'
    check "Ctrl-Z during playback, fg: the terminal mode is as it was" mode_restored
fi

JOBS=1 launch stoplast SDL_VIDEODRIVER=dummy
wait_for 10 term_taken
t send-keys -t "$WIN" x
wait_for 10 credits_complete
if suspend_resume "at the last key"; then
    wait_for 10 asleep_untimed "$PID" # back at its wait for a key
    check "Ctrl-Z at the last key, fg: the program still waits for the key" eval '! ended'
    t send-keys -t "$WIN" y
    check "Ctrl-Z at the last key, fg: one key (no Enter) ends it with status 0" \
        eval 'wait_for 10 ended && [ "$(status)" = 0 ]'
    check "Ctrl-Z at the last key, fg: the terminal mode is as it was" mode_restored
    check "Ctrl-Z at the last key, fg: colours reset" wait_for 5 colours_reset
fi

# ---- the window system goes away ------------------------------------------
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && start_xvfb; then
    launch xgone DISPLAY="$DISPLAY"
    if wait_for 20 has_player_window && wait_for 10 term_taken; then
        kill "$XVFB_PID"
        check "X server gone: playback ends as if the window had been closed" wait_for 15 credits_complete
        check "X server gone: the player waits for the last key" eval '! ended'
        t send-keys -t "$WIN" z
        check "X server gone: the last key ends it with status 0" eval 'wait_for 10 ended && [ "$(status)" = 0 ]'
        check "X server gone: the terminal mode is as it was" mode_restored
        check "X server gone: no error text" eval '! screen | grep -qi "error\|XIO"'
    else
        fail "X server gone: the player opens its window under Xvfb"
    fi
else
    echo "note: the window-system case needs Xvfb and xdotool"
fi

finish e2e_terminal
