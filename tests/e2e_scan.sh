#!/bin/bash
# flic scan and flic extract on containers made here: three animations at
# odd offsets between random bytes, loose and inside a ZIP (stored and
# deflated), a 7-Zip, a TAR.GZ, an ISO 9660 image and a ZIP inside an ISO;
# a truncated find; a header with a wrong size field; no finds in random
# bytes, programs and pictures; info, export and extract on addresses.
#
# Usage: e2e_scan.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3 zip 7z xorriso convert cmp

FLIC=$build/tools/flic
[ -x "$FLIC" ] || { echo "e2e_scan: $FLIC is missing"; exit 1; }
cd "$E2E_TMP" || exit 1

make_flic anim.flc anim
"$FLIC" -q demo demo.flc
"$FLIC" -q demo --fli demo.fli

# box.dat: random bytes, then each animation after an odd count of them;
# offsets.txt: where each begins, in hex.
python3 - <<'PY'
import os
parts, off, out = [], 0, open('box.dat', 'wb')
with open('offsets.txt', 'w') as offs:
    for name, gap in (('anim.flc', 4099), ('demo.fli', 777), ('demo.flc', 12345)):
        out.write(os.urandom(gap)); off += gap
        data = open(name, 'rb').read()
        offs.write('%s %x\n' % (name, off))
        out.write(data); off += len(data)
    out.write(os.urandom(999))
PY
off() { awk -v n="$1" '$1 == n {print $2}' offsets.txt; }

# finds OUTPUT_FILE PREFIX: the scan found exactly the three animations,
# each at PREFIX@0x<offset>.
finds() {
    [ "$(grep -c '^[^ ].*@0x' "$1")" = 3 ] &&
        grep -q "^$2@0x$(off anim.flc)  FLC 320x200  20 frames" "$1" &&
        grep -q "^$2@0x$(off demo.fli)  FLI 320x200  160 frames" "$1" &&
        grep -q "^$2@0x$(off demo.flc)  FLC 320x200  160 frames" "$1"
}

"$FLIC" scan box.dat >out.txt 2>err.txt
check "scan finds the three animations at their offsets in a plain file" finds out.txt box.dat
check "the summary counts them" grep -q "box.dat: 3 animations" err.txt

zip -q -0 stored.zip box.dat
zip -q -9 deflated.zip box.dat
7z a -bd -y box.7z box.dat >/dev/null
tar czf box.tar.gz box.dat
mkdir -p disc/DATA && cp box.dat disc/DATA/MOVIES.DAT && cp deflated.zip disc/DATA/
xorriso -as mkisofs -quiet -R -J -o game.iso disc 2>/dev/null
for c in stored.zip deflated.zip box.7z box.tar.gz; do
    "$FLIC" -q scan "$c" >"$c.txt"
    check "scan finds them inside $c" finds "$c.txt" "$c!/box.dat"
done
"$FLIC" -q scan game.iso >iso.txt
check "in an ISO image: inside the ZIP in it, and the resource file as also-at" eval \
    'finds iso.txt "game.iso!/DATA/deflated.zip!/box.dat" &&
     [ "$(grep -c "also at game.iso!/DATA/MOVIES.DAT@0x" iso.txt)" = 3 ]'
"$FLIC" -q scan --json game.iso >iso.json
check "--json gives one object per find with its other addresses" python3 -c '
import json, sys
finds = [json.loads(l) for l in open("iso.json")]
assert len(finds) == 3, finds
assert all(f["members"][0] == "DATA/deflated.zip" and len(f["also_at"]) == 1 for f in finds)
assert sorted(f["frames"] for f in finds) == [20, 160, 160]'

# Addresses read in place by the other commands; real names are literal.
# shellcheck disable=SC2034 # read inside the eval below
a="game.iso!/DATA/MOVIES.DAT@0x$(off demo.fli)"
check "info reads an address inside an ISO" eval '"$FLIC" info "$a" | grep -q "FLI animation, 320 x 200"'
check "export reads an address inside a ZIP" eval \
    '"$FLIC" -q export "stored.zip!box.dat@0x$(off anim.flc)" anim.gif && [ -s anim.gif ]'
check "info reads FILE@OFFSET in decimal too" eval \
    '"$FLIC" info "box.dat@$((16#$(off demo.flc)))" | grep -q "160 and a ring frame"'
cp anim.flc 'intro@2x.flc' && cp anim.flc 'wow!.flc'
check "names holding @ and ! are taken literally when they exist" eval \
    '"$FLIC" -q info "intro@2x.flc" >/dev/null && "$FLIC" -q info "wow!.flc" >/dev/null'
"$FLIC" info 'game.iso!/DATA/NONE.DAT@0x10' >/dev/null 2>err.txt
# shellcheck disable=SC2034 # read inside the eval below
rc=$?
check "a member that is not there is named, status 1" eval \
    '[ $rc = 1 ] && grep -q "no member DATA/NONE.DAT" err.txt'

# Extract: byte-exact, named after container, member and offset; no
# replacing without -y; repeated names numbered.
"$FLIC" -q extract game.iso -o out
n="out/game_iso-DATA-deflated_zip-box_dat@0x"
check "extract writes each find byte for byte" eval \
    'cmp -s "${n}$(off anim.flc).flc" anim.flc && cmp -s "${n}$(off demo.fli).fli" demo.fli &&
     cmp -s "${n}$(off demo.flc).flc" demo.flc && [ "$(ls out | wc -l)" = 3 ]'
"$FLIC" -q extract game.iso -o out 2>err.txt
# shellcheck disable=SC2034 # read inside the eval below
rc=$?
check "extract replaces nothing without -y" eval '[ $rc = 1 ] && cmp -s "${n}$(off anim.flc).flc" anim.flc'
check "extract -y replaces" "$FLIC" -q extract -y game.iso -o out
check "extract --format gif converts each find" eval \
    '"$FLIC" -q extract --format gif stored.zip -o gifs && [ "$(ls gifs/*.gif | wc -l)" = 3 ]'

# Damage and repairs: a truncated find and a wrong size field.
python3 - <<'PY'
import os, struct
a = bytearray(open('anim.flc', 'rb').read())
wrong = bytearray(a); struct.pack_into('<I', wrong, 0, 99)
cut = a[:len(a) * 2 // 3]
open('damaged.dat', 'wb').write(os.urandom(501) + bytes(wrong) + os.urandom(333) + bytes(cut))
open('cut.flc', 'wb').write(bytes(cut))
PY
"$FLIC" scan damaged.dat >out.txt 2>/dev/null
# shellcheck disable=SC2034 # read inside the eval below
rc=$?
check "a truncated find is damage, status 1" eval \
    '[ $rc = 1 ] && grep "@0x$(printf %x $((501 + $(stat -c %s anim.flc) + 333)))" out.txt | grep -q "damage: "'
check "a wrong size field is reported for repair" eval \
    'grep "@0x1f5 " out.txt | grep -q "header to repair: the size field"'
"$FLIC" -q extract damaged.dat -o rep >/dev/null 2>&1
# shellcheck disable=SC2034 # read inside the eval below
rc=$?
check "extract: the damaged find as it lies (status 1), the size field repaired" eval \
    '[ $rc = 1 ] && cmp -s rep/damaged_dat@0x1f5.repaired.flc anim.flc &&
     cmp -s "rep/damaged_dat@0x$(printf %x $((501 + $(stat -c %s anim.flc) + 333))).flc" cut.flc'

# No false finds.
head -c 4000000 /dev/urandom >random.bin
convert -size 320x240 plasma:fractal picture.png
convert picture.png picture.jpg
progs=()
for p in /usr/bin/bash /usr/bin/ls /usr/bin/tar /usr/bin/xorriso /usr/bin/7z /usr/bin/python3 \
    /usr/bin/convert "$FLIC"; do
    [ -f "$p" ] && progs+=("$(readlink -f "$p")")
done
"$FLIC" -q scan random.bin picture.png picture.jpg "${progs[@]}" >none.txt
# shellcheck disable=SC2034 # read inside the eval below
rc=$?
check "no finds in random bytes, programs and pictures (${#progs[@]} programs)" eval \
    '[ $rc = 0 ] && [ ! -s none.txt ]'

finish e2e_scan
