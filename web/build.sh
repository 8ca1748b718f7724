#!/bin/sh
# Builds the web player and its npm package in OUT (default build/web):
#   the decoder: the host-free library and web/flic_wasm.c compiled to one
#     standalone .wasm;
#   the converters' module (flic-convert.wasm, loaded by the converters'
#     worker): the library, the tool's export run and its GIF writer, and
#     web/flic_convert.cpp;
#   the scripts, bundled from web/src by esbuild: flic-player.js (classic
#     script), flic-player.mjs (the module) and flic-convert.js (the
#     converters' worker, with the PNG and WebM packages inside);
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

# The converter core's files in the converters' module: the export's frame
# loop, the GIF format and what they use. Never the palette code that
# reduces colours (palette.cpp, with libimagequant, GPL): the web package
# is MIT, and check_link below keeps it out.
core_sources() {
    for f in export_frames export_gif gif regions scale numbers timing; do
        printf '%s\n' "$src/tools/core/$f.cpp"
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

# The build's npm packages, exactly as the lock file has them; again only
# when the lock file changed. One install at a time: the web tests build at
# once.
# shellcheck disable=SC2016
flock "$web/.npm-ci.lock" sh -c '
    cd "$1"
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        npm ci --no-audit --no-fund --loglevel=error
    fi' sh "$web"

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

# Fails when a file of the converters' module includes the quantizer or the
# palette code built on it, or is that code: what the module is made of,
# as the compiler sees it, must be free of it.
check_link() {
    for f in "$@"; do
        case $f in
        */palette.cpp)
            echo "web: $f reduces colours with libimagequant (GPL); the web package is MIT" >&2
            return 1
            ;;
        esac
    done
    deps=$(emcc -M -I"$src" -I"$src/libflic" "$@") || return 1
    bad=$(printf '%s\n' "$deps" | tr ' \\' '\n\n' | grep -E 'libimagequant|tools/core/palette\.h' | sort -u)
    if [ -n "$bad" ]; then
        echo "web: the converters' module would include the quantizer (GPL; the web package is MIT):" $bad >&2
        return 1
    fi
}

convert_exports=_malloc,_free
for f in convert result error release; do
    convert_exports="$convert_exports,_fc_$f"
done
# shellcheck disable=SC2046
check_link "$web/flic_convert.cpp" $(core_sources) $(lib_sources)
# shellcheck disable=SC2046
emcc -Oz -flto -fno-exceptions -fno-rtti -Wall -Wextra -I"$src" -I"$src/libflic" \
    -sSTANDALONE_WASM --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=16MB -sTOTAL_STACK=262144 -sMALLOC=emmalloc \
    --js-library "$web/flic_convert.imports.js" -sEXPORTED_FUNCTIONS="$convert_exports" \
    "$web/flic_convert.cpp" $(core_sources) $(lib_sources) -o "$out/flic-convert.wasm"

esbuild=$web/node_modules/.bin/esbuild
common="--bundle --minify --target=es2020 --log-level=warning --legal-comments=none"
notice="/* Includes fflate and webm-muxer (MIT licence each): see THIRD-PARTY-LICENSES.txt */"
# shellcheck disable=SC2086
{
    "$esbuild" $common --format=iife "$web/src/classic.js" --outfile="$out/flic-player.js"
    "$esbuild" $common --format=esm "$web/src/index.js" --outfile="$out/flic-player.mjs"
    "$esbuild" $common --format=iife --banner:js="$notice" "$web/src/worker.js" --outfile="$out/flic-convert.js"
}

# The licences of the packages inside flic-convert.js.
{
    echo "flic-convert.js includes these packages from the npm registry."
    for p in fflate webm-muxer; do
        d=$web/node_modules/$p
        printf '\n==== %s %s ====\n\n' "$p" "$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$d/package.json" | head -n 1)"
        cat "$d/LICENSE"
    done
} >"$out/THIRD-PARTY-LICENSES.txt"

cp "$web/index.html" "$out/"

# The package: package.json without the build's own packages, with the
# version of the library it is built from (web/package.json and its lock
# file hold none: the header's is the project's one version), the files.
version=$(sed -n 's/^#define FLIC_VERSION_STRING "\(.*\)"$/\1/p' "$src/libflic/libflic.h")
if [ -z "$version" ]; then
    echo "web: no FLIC_VERSION_STRING in $src/libflic/libflic.h" >&2
    exit 1
fi
pkg=$out/package
rm -rf "$pkg"
mkdir -p "$pkg/dist"
cp "$out/flic-player.js" "$out/flic-player.mjs" "$out/flic-convert.js" "$out/flic-player.wasm" \
    "$out/flic-convert.wasm" \
    "$web/flic-player.d.ts" "$pkg/dist/"
cp "$web/README.md" "$web/LICENSE" "$out/THIRD-PARTY-LICENSES.txt" "$pkg/"
node -e 'const p = require(process.argv[1]); delete p.devDependencies;
  const { name, version, ...rest } = p; // a version of its own would not count
  require("fs").writeFileSync(process.argv[2],
    JSON.stringify({ name, version: process.argv[3], ...rest }, null, 2) + "\n");' \
    "$web/package.json" "$pkg/package.json" "$version"
rm -f "$out"/flic-player-*.tgz
tarball=$(cd "$pkg" && npm pack --pack-destination "$out" --loglevel=error | tail -n 1)

size() { wc -c <"$out/$1" | tr -d ' '; }
echo "web: $out: page $(size index.html) + element script $(size flic-player.js) + decoder" \
    "$(size flic-player.wasm) bytes; converters (on demand) $(size flic-convert.js) +" \
    "$(size flic-convert.wasm) bytes;" \
    "package $tarball"
