#!/bin/bash
# The library as a program outside this project gets it: installed into a
# temporary prefix, the C examples built against the installed package both
# through find_package(flic) and through pkg-config with a plain cc line,
# each linked dynamically and statically, then run on an animation that the
# examples' encoder writes. Also: add_subdirectory() of the source tree from
# a scratch project builds the library while every package that only the
# player, the tool or the tests need is made impossible to find.
#
# Usage: e2e_package.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need cc cmake pkg-config python3 nm readelf
if grep -q '^FLIC_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "e2e_package: skipped, a sanitizer build's library needs its runtime in every program"
    exit 0
fi
# The builds below are make runs of their own, not part of a caller's.
unset MAKEFLAGS MFLAGS MAKELEVEL

T=$E2E_TMP
P=$T/prefix
EXAMPLES="flic_frames flic_png flic_roundtrip"

# ---- the installed files -------------------------------------------------

# As the component that holds everything: CMake's manifest of this install
# goes beside the build's own, which `make uninstall` reads.
if ! cmake --install "$build" --prefix "$P" --component Unspecified >"$T/install.log" 2>&1; then
    cat "$T/install.log"
    fail "cmake --install"
    finish e2e_package
fi
pc=$(find "$P" -name flic.pc | head -n 1)
libdir=$(dirname "$(dirname "$pc")")
check "the header is installed as include/libflic.h" [ -f "$P/include/libflic.h" ]
check "flic.pc is installed under the library folder" [ -f "$libdir/pkgconfig/flic.pc" ]
check "flicConfig.cmake is installed" [ -f "$libdir/cmake/flic/flicConfig.cmake" ]
check "the static library is installed" [ -f "$libdir/libflic.a" ]
check "libflic.so -> libflic.so.2 -> libflic.so.2.1.0" eval \
    '[ "$(readlink "$libdir/libflic.so")" = libflic.so.2 ] &&
     [ "$(readlink "$libdir/libflic.so.2")" = libflic.so.2.1.0 ] && [ -f "$libdir/libflic.so.2.1.0" ]'
check "the shared library's soname is libflic.so.2" eval \
    'readelf -d "$libdir/libflic.so.2.1.0" | grep -q "SONAME.*\[libflic.so.2\]"'
check "the player (as movra-player) and the tool are installed" eval '[ -x "$P/bin/movra-player" ] && [ -x "$P/bin/flic" ]'

nm -D --defined-only "$libdir/libflic.so.2.1.0" | awk '$2 != "A" {sub(/@.*/, "", $NF); print $NF}' >"$T/exports"
check "the shared library exports only flic_ names ($(grep -cv '^flic_' "$T/exports") others)" \
    eval '! grep -v "^flic_" "$T/exports"'
# A program that links the static library keeps every name of its own: the
# library's inner names are in its namespace (libflic::), the rest flic_.
nm -g --defined-only "$libdir/libflic.a" | awk 'NF == 3 {print $3}' >"$T/static_names"
check "the static library defines no global name outside flic_ and libflic:: ($(grep -cv '^flic_\|^_ZN7libflic' "$T/static_names") others)" \
    eval '! grep -v "^flic_\|^_ZN7libflic" "$T/static_names"'
check "the shared library exports the decoder and the encoder" eval \
    'grep -qx flic_decoder_open_path "$T/exports" && grep -qx flic_encoder_create "$T/exports"'
check "every exported name carries a version node: 2.0's names LIBFLIC_2.0, 2.1's LIBFLIC_2.1" eval \
    '[ "$(objdump -T "$libdir/libflic.so.2.1.0" | grep -c " flic_")" -gt 0 ] &&
     ! objdump -T "$libdir/libflic.so.2.1.0" | grep " flic_" | grep -vq "LIBFLIC_2\.[01] " &&
     objdump -T "$libdir/libflic.so.2.1.0" | grep -q "LIBFLIC_2\.1 *flic_decoder_open_path_at$" &&
     objdump -T "$libdir/libflic.so.2.1.0" | grep -q "LIBFLIC_2\.0 *flic_decoder_open_path$"'
check "the shared library needs no C++ runtime" eval \
    '! readelf -d "$libdir/libflic.so.2.1.0" | grep NEEDED | grep -q "libstdc++"'

header_version=$(sed -n 's/^#define FLIC_VERSION_STRING "\(.*\)"$/\1/p' "$src/libflic/libflic.h")
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig # ours alone, not one installed elsewhere
check "pkg-config gives the header's version ($header_version)" \
    [ "$(pkg-config --modversion flic)" = "$header_version" ]

# ---- the examples, built four ways ---------------------------------------

# find_package(flic): flic::flic is the shared library, flic::flic_static
# the static one.
if cmake -S "$src/examples" -B "$T/cmake" -Dflic_DIR="$libdir/cmake/flic" >"$T/cmake.log" 2>&1 &&
    cmake --build "$T/cmake" -j 4 >>"$T/cmake.log" 2>&1; then
    pass "the examples build through find_package(flic)"
else
    cat "$T/cmake.log"
    fail "the examples build through find_package(flic)"
fi
mkdir -p "$T/cmake-shared" "$T/cmake-static"
for ex in $EXAMPLES; do
    cp "$T/cmake/$ex" "$T/cmake-shared/$ex" 2>/dev/null
    cp "$T/cmake/${ex}_static" "$T/cmake-static/$ex" 2>/dev/null
done

# pkg-config and cc alone: -lflic takes the shared library, -Wl,-Bstatic
# the static one.
mkdir -p "$T/pc-shared" "$T/pc-static"
ok=1
for ex in $EXAMPLES; do
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -pedantic -Werror "$src/examples/$ex.c" -o "$T/pc-shared/$ex" \
        $(pkg-config --cflags --libs flic) -Wl,-rpath,"$libdir" 2>>"$T/cc.log" || ok=0
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags flic) "$src/examples/$ex.c" \
        -o "$T/pc-static/$ex" -Wl,-Bstatic $(pkg-config --libs --static flic) -Wl,-Bdynamic \
        2>>"$T/cc.log" || ok=0
done
[ "$ok" = 1 ] || cat "$T/cc.log"
check "the examples build with cc and pkg-config, without warnings" [ "$ok" = 1 ]

needs_libflic() { readelf -d "$1" 2>/dev/null | grep NEEDED | grep -q 'libflic\.so\.2'; }
for way in cmake pc; do
    check "$way: the shared builds load libflic.so.2" needs_libflic "$T/$way-shared/flic_frames"
    check "$way: the static builds do not" eval '[ -x "$T/$way-static/flic_frames" ] &&
        ! needs_libflic "$T/$way-static/flic_frames"'
done

# ---- running them ---------------------------------------------------------

# What the encoder example writes (its picture and palettes), frame 5 of it.
cat >"$T/check_png.py" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
if d[:8] != b'\x89PNG\r\n\x1a\n':
    sys.exit('no PNG signature')
pos, chunks = 8, {}
while pos < len(d):
    n, t = struct.unpack('>I4s', d[pos:pos + 8])
    body, crc = d[pos + 8:pos + 8 + n], struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])[0]
    if zlib.crc32(t + body) != crc:
        sys.exit(f'bad CRC in {t}')
    chunks[t] = chunks.get(t, b'') + body
    pos += 12 + n
w, h, depth, ctype = struct.unpack('>IIBB', chunks[b'IHDR'][:10])
if (w, h, depth, ctype) != (64, 40, 8, 3):
    sys.exit(f'unexpected picture: {w} x {h}, depth {depth}, colour type {ctype}')
raw = zlib.decompress(chunks[b'IDAT'])  # checks the Adler-32 too
plte = chunks[b'PLTE']
f = 4
for y in range(h):
    if raw[y * (w + 1)] != 0:
        sys.exit('row filter is not 0')
    for x in range(w):
        square = 6 * f <= x < 6 * f + 8 and 2 * f <= y < 2 * f + 8
        want = 200 + f if square else (x + 2 * y) % 64
        got = raw[y * (w + 1) + 1 + x]
        if got != want:
            sys.exit(f'pixel ({x}, {y}) is {got}, not {want}')
for i in range(256):
    want = (255 - i, (i * 3 + 1) & 255, (i * 7) & 255)
    if tuple(plte[3 * i:3 * i + 3]) != want:
        sys.exit(f'palette entry {i} is {tuple(plte[3 * i:3 * i + 3])}, not {want}')
PY

WAYS="cmake-shared cmake-static pc-shared pc-static"
for way in $WAYS; do
    dir=$T/$way out=$T/out-$way
    mkdir -p "$out"
    check_step "$way: the encoder example writes FLC and reads it back" \
        eval '"$dir/flic_roundtrip" "$out/anim.flc" >"$out/roundtrip" 2>&1'
    check_step "$way: the same for FLI" eval '"$dir/flic_roundtrip" "$out/anim.fli" fli >>"$out/roundtrip" 2>&1'
    check_step "$way: flic_frames lists the FLC file (status 0)" \
        eval '"$dir/flic_frames" "$out/anim.flc" >"$out/frames.flc" 2>&1'
    check_step "$way: flic_frames lists the FLI file (status 0)" \
        eval '"$dir/flic_frames" "$out/anim.fli" >"$out/frames.fli" 2>&1'
    check_step "$way: flic_png writes frame 5" eval '"$dir/flic_png" "$out/anim.flc" 5 "$out/5.png" 2>&1'
done

first=$T/out-cmake-shared
for way in $WAYS; do
    check "$way: files and output identical to cmake-shared's" eval \
        'for f in anim.flc anim.fli frames.flc frames.fli 5.png; do
             cmp -s "$first/$f" "$T/out-$way/$f" || exit 1; done'
done

check "the FLC listing: header line" \
    grep -qx "FLC, 64 x 40, 8 frames (8 in the file), 50/1000 s a frame, ring frame" "$first/frames.flc"
check "the FLI listing: header line, delay in whole 1/70 s" \
    grep -qx "FLI, 64 x 40, 8 frames (8 in the file), 4/70 s a frame, ring frame" "$first/frames.fli"
check "the listing: frames 1 to 8 and the ring frame, in order" eval \
    '[ "$(grep -o "^[a-z]* [a-z0-9]*:" "$first/frames.flc" | tr -d "\n")" = \
       "frame 1:frame 2:frame 3:frame 4:frame 5:frame 6:frame 7:frame 8:ring frame:" ]'
check "the listing: new palettes at frames 1 and 5 and the ring frame only" eval \
    '[ "$(grep "new palette" "$first/frames.flc" | cut -d: -f1 | tr "\n" ,)" = "frame 1,frame 5,ring frame," ]'
check "the listing: no damage" eval '! grep -q "^damage" "$first/frames.flc" "$first/frames.fli"'
check "frame 5 as PNG: valid, with the frame's indices and the file's own palette" \
    python3 "$T/check_png.py" "$first/5.png"

# A file cut inside its ring frame: every frame before is still listed, the
# cut is reported as damage, and the status is 1.
size=$(stat -c %s "$first/anim.flc")
head -c $((size - 100)) "$first/anim.flc" >"$T/cut.flc"
"$T/pc-shared/flic_frames" "$T/cut.flc" >"$T/cut.out" 2>&1
rc=$?
check "cut file: status 1 (got $rc)" [ "$rc" = 1 ]
check "cut file: frames 1 to 8 still listed" grep -q "^frame 8:" "$T/cut.out"
check "cut file: the cut is reported as damage" grep -q "^damage: " "$T/cut.out"
"$T/pc-static/flic_frames" "$T/missing.flc" >"$T/missing.out" 2>&1
rc=$?
check "missing file: status 1 and a message (got $rc)" eval '[ "$rc" = 1 ] && grep -q "missing.flc" "$T/missing.out"'

# ---- add_subdirectory() ---------------------------------------------------

mkdir -p "$T/sub"
cat >"$T/sub/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
add_subdirectory(${FLIC_SOURCE} flic)
add_executable(frames ${FLIC_SOURCE}/examples/flic_frames.c)
target_link_libraries(frames PRIVATE flic::flic)
add_executable(frames_static ${FLIC_SOURCE}/examples/flic_frames.c)
target_link_libraries(frames_static PRIVATE flic::flic_static)
EOF
no_find=""
for p in PkgConfig SDL2 GTest GIF benchmark CLI11 Threads; do
    no_find="$no_find -DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"
done
# shellcheck disable=SC2086
if cmake -S "$T/sub" -B "$T/sub/build" -DFLIC_SOURCE="$src" $no_find >"$T/sub.log" 2>&1 &&
    cmake --build "$T/sub/build" -j 4 >>"$T/sub.log" 2>&1; then
    pass "add_subdirectory: the library builds with no player, tool or test package findable"
else
    cat "$T/sub.log"
    fail "add_subdirectory: the library builds with no player, tool or test package findable"
fi
check "add_subdirectory: only the library's targets are built" eval \
    '[ ! -e "$T/sub/build/flic/player" ] && [ ! -e "$T/sub/build/flic/tools" ] && [ ! -e "$T/sub/build/flic/tests" ]'
for exe in frames frames_static; do
    check "add_subdirectory: $exe lists the animation as the installed build does" eval \
        '"$T/sub/build/$exe" "$first/anim.flc" >"$T/sub/$exe.out" 2>&1 && cmp -s "$T/sub/$exe.out" "$first/frames.flc"'
done

finish e2e_package
