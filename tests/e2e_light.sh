#!/bin/bash
# The light flic: with the viewer a program of its own (flic-play), the tool
# links no SDL, X11 or Wayland (flic-play does), and its commands still run.
# Until the build has flic-play this test says so and skips.
#
# Usage: e2e_light.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need ldd readelf
play=$(find "$build" -maxdepth 3 -type f -name flic-play -perm -u+x | head -n 1)
if [ -z "$play" ]; then
    echo "e2e_light: skipped, the viewer is still built into flic (no flic-play program in the build)"
    exit 0
fi
FLIC=$build/tools/flic
T=$E2E_TMP
ldd "$FLIC" >"$T/ldd"
check "flic needs no SDL ($(grep -c -i sdl "$T/ldd") lines)" eval '! grep -qi "libSDL" "$T/ldd"'
check "flic needs no X11 or Wayland" eval '! grep -qiE "libX11|libxcb|wayland" "$T/ldd"'
check "flic-play is the one that needs SDL" eval 'readelf -d "$play" | grep NEEDED | grep -q libSDL2'
"$FLIC" -q demo "$T/demo.flc"
check "flic info runs" "$FLIC" -q info "$T/demo.flc"
check "flic thumbnail runs" "$FLIC" -q thumbnail "$T/demo.flc" "$T/t.png"
finish e2e_light
