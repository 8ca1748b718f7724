#!/bin/sh
# Builds the web player: the host-free library and web/flic_wasm.c compiled
# to one standalone .wasm, next to the page and the script, in OUT (default
# build/web). Usage: web/build.sh [OUT]
set -e

src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$src/build/web"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! command -v emcc >/dev/null 2>&1; then
    echo "web: emcc not found; './scripts/deps web' installs Emscripten" >&2
    exit 1
fi

# Debian's Emscripten finds its Node modules only through NODE_PATH.
if [ -z "$NODE_PATH" ]; then
    for d in /usr/share/nodejs /usr/lib/nodejs /usr/lib/node_modules; do
        [ -d "$d" ] && NODE_PATH=$d && break
    done
fi
export NODE_PATH

# The library's host-free sources: the ground (named in flic/ground.list)
# and the data face (libflic/).
sources=$(sed -n "/^[^#]/s|^|$src/flic/|p" "$src/flic/ground.list")
sources="$sources $(echo "$src"/libflic/*.cpp)"

exports=_malloc,_free
for f in open last_error result_string info next seek set_loop rgba frame \
    note_count notes damaged bench close; do
    exports="$exports,_fw_$f"
done

# A standalone module with no JavaScript glue: the script instantiates it
# itself. No file system, no exceptions, the smallest code.
# shellcheck disable=SC2086
emcc -Oz -flto -fno-exceptions -fno-rtti -Wall -Wextra -I"$src" -I"$src/libflic" \
    -sSTANDALONE_WASM --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=16MB -sTOTAL_STACK=262144 -sMALLOC=emmalloc \
    -sEXPORTED_FUNCTIONS="$exports" \
    "$src/web/flic_wasm.c" $sources -o "$out/flic-player.wasm"

cp "$src/web/index.html" "$src/web/flic-player.js" "$out/"
echo "web: $out: $(wc -c <"$out/index.html") + $(wc -c <"$out/flic-player.js") + $(wc -c <"$out/flic-player.wasm") bytes"
