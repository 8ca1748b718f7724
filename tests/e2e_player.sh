# shellcheck shell=bash
# The real player from start to exit, with standard input and output not a
# terminal: SDL's dummy video driver stands in for the window.
# Usage: bash e2e_player.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
. "$2/tests/support/e2e_lib.sh"
player=$build/player
need python3 timeout

has_credits() {
    grep -q '^VGA by:$' "$1" && grep -q '^Darva$' "$1" && grep -q '^VaNTA 94$' "$1"
}
no_escapes() { ! grep -q "$(printf '\033')" "$1" && ! grep -q "$(printf '\r')" "$1"; }

# run_player NAME INPUT_COMMAND: runs the player in $E2E_TMP/NAME with the
# output of INPUT_COMMAND as its standard input; sets RC and MS (run time).
run_player() {
    local dir=$E2E_TMP/$1
    mkdir -p "$dir"
    local start
    start=$(now_ms)
    (cd "$dir" && eval "$2" | SDL_VIDEODRIVER=dummy timeout 20 "$player" >out 2>err)
    RC=$?
    MS=$(($(now_ms) - start))
    OUT=$dir/out
}

mkdir -p "$E2E_TMP/play" && make_flic "$E2E_TMP/play/movra.dat" anim

# A key on standard input stops playback; the input then ends, so the final
# wait returns at once.
run_player play "printf x"
check "with movra.dat: exit status 0 (got $RC)" [ "$RC" = 0 ]
check "with movra.dat: ends within 5 s (took $MS ms)" [ "$MS" -lt 5000 ]
check "with movra.dat: credits printed" has_credits "$OUT"
check "with movra.dat: plain text, no escape codes or carriage returns" no_escapes "$OUT"
check "with movra.dat: nothing on standard error" [ ! -s "$E2E_TMP/play/err" ]

run_player missing "printf x"
check "without movra.dat: exit status 0 (got $RC)" [ "$RC" = 0 ]
check "without movra.dat: ends within 5 s (took $MS ms)" [ "$MS" -lt 5000 ]
check "without movra.dat: credits printed" has_credits "$OUT"

# The credits as plain text, line by line: three lines, an empty one, the
# acknowledgement (its wording is free), two empty lines; nothing else.
credit_lines() {
    local -a l
    mapfile -t l <"$1"
    [ "${#l[@]}" = 7 ] && [ "${l[0]}" = "VGA by:" ] && [ "${l[1]}" = Darva ] &&
        [ "${l[2]}" = "VaNTA 94" ] && [ -z "${l[3]}" ] && [ -n "${l[4]}" ] &&
        [ -z "${l[5]}${l[6]}" ]
}
check "without movra.dat: the credits are exactly the expected lines" credit_lines "$OUT"

# Typing out the handle takes four pauses of 200 ms.
check "credits take at least 800 ms (took $MS ms)" [ "$MS" -ge 800 ]

# A file that is no FLIC, and one cut off inside its first frame.
mkdir -p "$E2E_TMP/bad" && head -c 300 /dev/urandom >"$E2E_TMP/bad/movra.dat"
run_player bad "printf x"
check "movra.dat not a FLIC: exit 0 with the credits" eval '[ "$RC" = 0 ] && has_credits "$OUT"'
mkdir -p "$E2E_TMP/cut" && head -c 2000 "$E2E_TMP/play/movra.dat" >"$E2E_TMP/cut/movra.dat"
run_player cut "printf x"
check "movra.dat cut short: exit 0 with the credits" eval '[ "$RC" = 0 ] && has_credits "$OUT"'

# Standard input that is open but silent: playback goes on until a key
# comes, and the final wait waits too.
dir=$E2E_TMP/wait
mkdir -p "$dir" && cp "$E2E_TMP/play/movra.dat" "$dir/"
mkfifo "$dir/keys"
(cd "$dir" && SDL_VIDEODRIVER=dummy timeout 30 "$player" <keys >out 2>err; echo $? >rc) &
own_pid $!
exec 7>"$dir/keys"  # hold the input open
sleep 1.5
check "silent input: still playing after 1.5 s" eval '[ ! -e "$dir/rc" ] && [ ! -s "$dir/out" ]'
printf a >&7
check "silent input: first key ends playback, credits follow" wait_for 10 has_credits "$dir/out"
sleep 0.5
check "silent input: waits for the last key" [ ! -e "$dir/rc" ]
printf b >&7
check "silent input: last key ends the program" wait_for 10 test -s "$dir/rc"
check "silent input: exit status 0" [ "$(cat "$dir/rc" 2>/dev/null)" = 0 ]
exec 7>&-

# No window system at all: a machine without the graphics mode.
dir=$E2E_TMP/nodisplay
mkdir -p "$dir" && cp "$E2E_TMP/play/movra.dat" "$dir/"
start=$(now_ms)
(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER \
    timeout 20 "$player" </dev/null >out 2>err)
RC=$?
MS=$(($(now_ms) - start))
check "no display: exit status 0 (got $RC)" [ "$RC" = 0 ]
check "no display: credits printed, input ended so no wait (took $MS ms)" \
    eval 'has_credits "$dir/out" && [ "$MS" -lt 5000 ]'
check "no display: nothing on standard error" [ ! -s "$dir/err" ]

finish e2e_player
