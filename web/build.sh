#!/bin/sh
# Builds the web player and its npm package in OUT (default build/web):
#   the decoder: the host-free library and web/flic_wasm.c compiled to one
#     standalone .wasm;
#   the converters' module (flic-convert.wasm, loaded by the converters'
#     worker): the library, the tool's export run with its GIF and APNG
#     formats, the tool's WebM container writer, libdeflate and zlib
#     (Debian's sources, web/sources.sh), and web/flic_convert.cpp;
#   the scripts, bundled from web/src by esbuild: flic-player.js (classic
#     script), flic-player.mjs (the module) and flic-convert.js (the
#     converters' worker);
#   the page (index.html), and OUT/package with the tarball `npm pack` makes
#     of it (flic-player-VERSION.tgz, VERSION the one of libflic/libflic.h).
# The npm packages come from web/package-lock.json (npm ci), the C sources
# of libdeflate and zlib from Debian's archive (once, into
# build/web-sources), nothing else from outside. Usage: web/build.sh [OUT]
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
# loop, the GIF and APNG formats and what they use, the WebM writer. Never the palette code
# that reduces colours (palette.cpp, with libimagequant, GPL): the web
# package is MIT, and check_link below keeps it out.
core_sources() {
    for f in export_frames export_format export_gif export_apng gif apng png_write regions scale \
        numbers timing webm; do
        printf '%s\n' "$src/tools/core/$f.cpp"
    done
}
# What the PNG writer uses of libdeflate (its zlib streams) and of zlib
# (CRCs, the hardest compression), in the folder web/sources.sh unpacks.
deps_sources() {
    for f in libdeflate/lib/deflate_compress libdeflate/lib/zlib_compress libdeflate/lib/adler32 \
        libdeflate/lib/utils zlib/adler32 zlib/crc32 zlib/deflate zlib/trees zlib/zutil zlib/compress; do
        printf '%s\n' "$deps/$f.c"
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

# libdeflate and zlib, fetched once for every web build (the web tests
# build at once), compiled into the output folder.
deps=$src/build/web-sources
mkdir -p "$deps"
flock "$deps/.lock" sh "$web/sources.sh" "$deps"
mkdir -p "$out/deps"
for f in $(deps_sources); do
    o=$out/deps/$(basename "$(dirname "$f")")_$(basename "$f" .c).o
    emcc -c -Oz -flto -Wall -I"$deps/libdeflate" -I"$deps/zlib" "$f" -o "$o"
done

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
    made_of=$(emcc -std=c++17 -M -I"$src" -I"$src/libflic" -I"$deps/libdeflate" -I"$deps/zlib" "$@") ||
        return 1
    bad=$(printf '%s\n' "$made_of" | tr ' \\' '\n\n' | grep -E 'libimagequant|tools/core/palette\.h' | sort -u)
    if [ -n "$bad" ]; then
        echo "web: the converters' module would include the quantizer (GPL; the web package is MIT):" $bad >&2
        return 1
    fi
}

convert_exports=_malloc,_free
for f in convert result error release webm_start webm_add webm_finish; do
    convert_exports="$convert_exports,_fc_$f"
done
# shellcheck disable=SC2046
check_link "$web/flic_convert.cpp" $(core_sources) $(lib_sources)
# shellcheck disable=SC2046
emcc -std=c++17 -Oz -flto -fno-exceptions -fno-rtti -Wall -Wextra -I"$src" -I"$src/libflic" \
    -I"$deps/libdeflate" -I"$deps/zlib" \
    -sSTANDALONE_WASM --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=16MB -sTOTAL_STACK=262144 -sMALLOC=emmalloc \
    --js-library "$web/flic_convert.imports.js" -sEXPORTED_FUNCTIONS="$convert_exports" \
    "$web/flic_convert.cpp" $(core_sources) "$out"/deps/*.o $(lib_sources) -o "$out/flic-convert.wasm"

esbuild=$web/node_modules/.bin/esbuild
common="--bundle --minify --target=es2020 --log-level=warning --legal-comments=none"
# shellcheck disable=SC2086
{
    "$esbuild" $common --format=iife "$web/src/classic.js" --outfile="$out/flic-player.js"
    "$esbuild" $common --format=esm "$web/src/index.js" --outfile="$out/flic-player.mjs"
    "$esbuild" $common --format=iife "$web/src/worker.js" --outfile="$out/flic-convert.js"
}

# The licences of what flic-convert.wasm includes.
version_of() { sed -n "s/^#define $1[[:space:]]*\"\(.*\)\"/\1/p" "$2"; }
{
    printf 'flic-convert.wasm includes libdeflate (MIT licence) and zlib (zlib licence),\n'
    printf 'compiled from the sources of Debian 12'"'"'s packages.\n'
    printf '\n==== libdeflate %s ====\n\n' "$(version_of LIBDEFLATE_VERSION_STRING "$deps/libdeflate/libdeflate.h")"
    cat "$deps/libdeflate/COPYING"
    printf '\n==== zlib %s ====\n\n' "$(version_of ZLIB_VERSION "$deps/zlib/zlib.h")"
    cat "$deps/zlib/LICENSE"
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
    "$out/flic-convert.wasm" \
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
    "$(size flic-player.wasm) bytes; converters (on demand) $(size flic-convert.js) +" \
    "$(size flic-convert.wasm) bytes;" \
    "package $tarball"
