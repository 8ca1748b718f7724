#!/bin/sh
# Builds the web player and its npm package in OUT (default build/web):
#   the decoder: the host-free library and web/flic_wasm.c compiled to one
#     standalone .wasm;
#   the scripts, bundled from web/src by esbuild: flic-player.js (classic
#     script), flic-player.mjs (the module) and flic-convert.js (the
#     converters' worker, with the GIF, PNG and WebM packages inside);
#   the page (index.html), and OUT/package with the tarball `npm pack` makes
#     of it (flic-player-VERSION.tgz, VERSION the one of libflic/libflic.h).
# The npm packages come from web/package-lock.json (npm ci), nothing else
# from outside. Usage: web/build.sh [OUT]
set -e

src=$(cd "$(dirname "$0")/.." && pwd)
web=$src/web
out=${1:-"$src/build/web"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The library's sources compiled into the .wasm: the data face and the
# ground, without the DOS reader and the machine layer, which need a host.
lib_sources() {
    sed -n "/^[^#]/s|^|$src/flic/|p" "$src/flic/ground.list"
    for f in "$src"/libflic/*.cpp; do
        printf '%s\n' "$f"
    done
}

for tool in emcc npm; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "web: $tool not found; './scripts/deps web' installs it" >&2
        exit 1
    fi
done

# Debian's Emscripten finds its Node modules only through NODE_PATH.
if [ -z "$NODE_PATH" ]; then
    for d in /usr/share/nodejs /usr/lib/nodejs /usr/lib/node_modules; do
        [ -d "$d" ] && NODE_PATH=$d && break
    done
fi
export NODE_PATH

# The build's npm packages, exactly as the lock file has them.
sh "$web/npm-ci.sh"

exports=_malloc,_free
for f in open last_error result_string info next seek set_loop rgba pixels palette frame \
    note_count notes damaged bench close; do
    exports="$exports,_fw_$f"
done

# A standalone module with no JavaScript glue: the script instantiates it
# itself. No file system, no exceptions, the smallest code.
# shellcheck disable=SC2046
emcc -Oz -flto -fno-exceptions -fno-rtti -Wall -Wextra -I"$src" -I"$src/libflic" \
    -sSTANDALONE_WASM --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=16MB -sTOTAL_STACK=262144 -sMALLOC=emmalloc \
    -sEXPORTED_FUNCTIONS="$exports" \
    "$web/flic_wasm.c" $(lib_sources) -o "$out/flic-player.wasm"

esbuild=$web/node_modules/.bin/esbuild
common="--bundle --minify --target=es2020 --log-level=warning --legal-comments=none"
notice="/* Includes omggif, fflate and webm-muxer (MIT licence each): see THIRD-PARTY-LICENSES.txt */"
# shellcheck disable=SC2086
{
    "$esbuild" $common --format=iife "$web/src/classic.js" --outfile="$out/flic-player.js"
    "$esbuild" $common --format=esm "$web/src/index.js" --outfile="$out/flic-player.mjs"
    "$esbuild" $common --format=iife --banner:js="$notice" "$web/src/worker.js" --outfile="$out/flic-convert.js"
}

# The licences of the packages inside flic-convert.js.
{
    echo "flic-convert.js includes these packages from the npm registry."
    for p in omggif fflate webm-muxer; do
        d=$web/node_modules/$p
        printf '\n==== %s %s ====\n\n' "$p" "$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$d/package.json" | head -n 1)"
        if [ -f "$d/LICENSE" ]; then
            cat "$d/LICENSE"
        else # omggif keeps its licence at the top of its source
            sed -n '1,/^$/p' "$d/$p.js" | sed 's|^// \{0,1\}||'
        fi
    done
} >"$out/THIRD-PARTY-LICENSES.txt"

cp "$web/index.html" "$out/"

# The package: package.json without the build's own packages and scripts,
# with the version of the library it is built from (web/package.json and
# its lock file hold none: the header's is the project's one version), the
# files.
version=$(sed -n 's/^#define FLIC_VERSION_STRING "\(.*\)"$/\1/p' "$src/libflic/libflic.h")
if [ -z "$version" ]; then
    echo "web: no FLIC_VERSION_STRING in $src/libflic/libflic.h" >&2
    exit 1
fi
pkg=$out/package
rm -rf "$pkg"
mkdir -p "$pkg/dist"
cp "$out/flic-player.js" "$out/flic-player.mjs" "$out/flic-convert.js" "$out/flic-player.wasm" \
    "$web/flic-player.d.ts" "$pkg/dist/"
cp "$web/README.md" "$web/LICENSE" "$out/THIRD-PARTY-LICENSES.txt" "$pkg/"
node -e 'const p = require(process.argv[1]); delete p.devDependencies; delete p.scripts;
  const { name, version, ...rest } = p; // a version of its own would not count
  require("fs").writeFileSync(process.argv[2],
    JSON.stringify({ name, version: process.argv[3], ...rest }, null, 2) + "\n");' \
    "$web/package.json" "$pkg/package.json" "$version"
rm -f "$out"/flic-player-*.tgz
tarball=$(cd "$pkg" && npm pack --pack-destination "$out" --loglevel=error | tail -n 1)

size() { wc -c <"$out/$1" | tr -d ' '; }
echo "web: $out: page $(size index.html) + element script $(size flic-player.js) + decoder" \
    "$(size flic-player.wasm) bytes; converters (on demand) $(size flic-convert.js) bytes;" \
    "package $tarball"
