#!/bin/bash
# What `cmake --install --strip` puts into a staging folder, as `make
# install` and a distribution's package see it: the library in the
# multiarch folder, stripped programs (the player as movra-player), the
# manual pages (each one man can read), the shell completions (each passes
# its shell's syntax check, and bash's and fish's offer what they should),
# the thumbnailer, and the desktop entry and metainfo (both validators pass);
# programs that run from a prefix of their own, and uninstalling it.
#
# Usage: e2e_install.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need cmake readelf man desktop-file-validate appstreamcli zsh fish
if grep -q '^FLIC_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "e2e_install: skipped, the layout is the default build's"
    exit 0
fi
T=$E2E_TMP
S=$T/stage
# As the component that holds everything, so that CMake writes its manifest
# of this install beside the build's own (install_manifest.txt), which
# `make uninstall` reads and which must keep naming what `make install` put
# in place.
if ! DESTDIR=$S cmake --install "$build" --prefix /usr --strip --component Unspecified \
    >"$T/install.log" 2>&1; then
    cat "$T/install.log"
    fail "cmake --install --strip"
    finish e2e_install
fi
U=$S/usr

arch=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -z "$arch" ] && arch=$(cc -print-multiarch 2>/dev/null)
if [ -n "$arch" ]; then
    check "the library is in the multiarch folder lib/$arch" \
        eval '[ -f "$U/lib/$arch/libflic.so.2.1.0" ] && [ -f "$U/lib/$arch/libflic.a" ] &&
              [ -f "$U/lib/$arch/pkgconfig/flic.pc" ] && [ -f "$U/lib/$arch/cmake/flic/flicConfig.cmake" ]'
    check "flic.pc names the multiarch libdir" grep -qx "libdir=\${prefix}/lib/$arch" "$U/lib/$arch/pkgconfig/flic.pc"
fi
check "the programs: flic and movra-player, no bare player" \
    eval '[ -x "$U/bin/flic" ] && [ -x "$U/bin/movra-player" ] && [ ! -e "$U/bin/player" ]'
for p in flic movra-player; do
    check "$p is stripped" eval '! readelf -S "$U/bin/$p" | grep -q "\.symtab\|\.debug_info"'
done
check "the build tree's programs keep their symbols (for debug packages)" \
    eval 'readelf -S "$build/tools/flic" | grep -q "\.debug_info"'
check "the documents are in share/doc/flicplayer" \
    eval '[ -f "$U/share/doc/flicplayer/README.md" ] && [ -f "$U/share/doc/flicplayer/LICENSE" ] &&
          [ -f "$U/share/doc/flicplayer/CHANGELOG.md" ]'

# ---- manual pages -----------------------------------------------------------

for page in man1/flic.1 man1/flic-play.1 man1/movra-player.1 man3/libflic.3; do
    name=$(basename "$page")
    name=${name%.*}
    check "$page: man reads it, and its NAME is $name" eval \
        'MANWIDTH=80 man -l "$U/share/man/$page" 2>"$T/man.err" | grep -A1 "^NAME" | grep -q "^ *$name - " &&
         ! [ -s "$T/man.err" ]'
done

# ---- shell completions --------------------------------------------------------

bash_c=$U/share/bash-completion/completions/flic
zsh_c=$U/share/zsh/site-functions/_flic
[ -f "$zsh_c" ] || zsh_c=$U/share/zsh/vendor-completions/_flic
fish_c=$U/share/fish/vendor_completions.d/flic.fish
check "bash completion installed and bash -n passes" bash -n "$bash_c"
check "zsh completion installed and zsh -n passes" zsh -n "$zsh_c"
check "fish completion installed and fish -n passes" fish -n "$fish_c"

# What each offers, in a folder with one file of each kind.
W=$T/files
mkdir -p "$W/sub"
touch "$W/a.flc" "$W/B.FLI" "$W/c.png" "$W/d.gif" "$W/e.txt"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    cat >"$T/complete.bash" <<'EOS'
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2
COMP_LINE=$line COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_flic
printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
EOS
    bash_offers() { (cd "$W" && bash "$T/complete.bash" "$bash_c" "$1"); }
    while IFS='|' read -r line want; do
        got=$(bash_offers "$line")
        check "bash: '$line' offers '$want' (got '$got')" [ "$got" = "$want" ]
    done <<'EOS'
flic th|thumbnail 
flic thumbnail |B.FLI a.flc sub 
flic thumbnail a.flc |c.png sub 
flic export a.flc |B.FLI a.flc c.png d.gif sub 
flic info --format |json text 
flic encode -o |B.FLI a.flc sub 
flic thumbnail --s|--size 
EOS
fi
fish_offers() { (cd "$W" && fish -c "source $fish_c; complete -C '$1'" | cut -f1 | sort | tr '\n' ' '); }
while IFS='|' read -r line want; do
    got=$(fish_offers "$line")
    check "fish: '$line' offers '$want' (got '$got')" [ "$got" = "$want" ]
done <<'EOS'
flic thumbnail |B.FLI a.flc sub/ 
flic export a.flc |B.FLI a.flc c.png d.gif sub/ 
flic thumbnail --s|--size 
EOS

# ---- the desktop's files ---------------------------------------------------------

desktop=$U/share/applications/org.flicplayer.FlicPlay.desktop
metainfo=$U/share/metainfo/org.flicplayer.FlicPlay.metainfo.xml
check "desktop-file-validate passes" eval 'desktop-file-validate "$desktop" >"$T/dfv" 2>&1 || { cat "$T/dfv"; false; }'
check "the desktop entry opens video/x-flic" grep -qx 'MimeType=video/x-flic;' "$desktop"
if appstreamcli validate --no-net "$metainfo" >"$T/asv" 2>&1; then
    pass "appstreamcli validate passes"
else
    cat "$T/asv"
    fail "appstreamcli validate passes"
fi
release=$(sed -n 's/^#define FLIC_VERSION_STRING "\(.*\)"$/\1/p' "$src/libflic/libflic.h")
check "the metainfo's newest release is the library header's version, $release" eval \
    '[ "$(grep -o "<release version=\"[^\"]*\"" "$metainfo" | head -n 1)" = "<release version=\"$release\"" ]'
check "the icon is installed under the name the entry gives" eval \
    '[ -f "$U/share/icons/hicolor/scalable/apps/$(sed -n "s/^Icon=//p" "$desktop").svg" ]'
thumb=$U/share/thumbnailers/flic.thumbnailer
check "the thumbnailer runs flic thumbnail for video/x-flic" eval \
    'grep -q "^Exec=flic thumbnail .*%s.*%i %o$" "$thumb" && grep -qx "MimeType=video/x-flic;" "$thumb"'

# The thumbnailer's command line, as a file manager fills it in.
"$build/tools/flic" -q demo "$T/demo.flc"
cmd=$(sed -n 's/^Exec=//p' "$thumb" | sed "s|%s|128|; s|%i|$T/demo.flc|; s|%o|$T/thumb.png|; s|^flic |$build/tools/flic |")
# shellcheck disable=SC2086 # the entry's words, as the file manager splits them
if $cmd && PYTHONPATH=$E2E_SCRIPTS python3 -c "
import sys; from pngfile import read_png_rgba
w, h, _ = read_png_rgba(sys.argv[1]); sys.exit((w, h) != (128, 96))" "$T/thumb.png"; then
    pass "the thumbnailer's command makes a 128 x 96 PNG"
else
    fail "the thumbnailer's command makes a 128 x 96 PNG"
fi

# ---- a prefix of its own, and uninstalling ----------------------------------------
# Installed under /opt/flic (staged, as DESTDIR puts it), the programs run
# with no LD_LIBRARY_PATH: nothing they need is missing, libflic.so
# included if they link it. Then scripts/uninstall, as `make uninstall`
# runs it on the build's manifest (this part writes that manifest and puts
# back the one that was there): every file and link of the install goes,
# the project's own folders too, and a file the user put there stays.
M=$build/install_manifest.txt
saved=""
if [ -f "$M" ]; then
    saved=$T/manifest.saved
    cp -p "$M" "$saved"
fi
D=$T/destdir
O=$D/opt/flic
mkdir -p "$O/bin"
echo mine >"$O/bin/notes.txt"
if DESTDIR=$D cmake --install "$build" --prefix /opt/flic --strip >"$T/install2.log" 2>&1; then
    for p in flic flic-play movra-player; do
        check "/opt/flic/bin/$p finds every library it needs without LD_LIBRARY_PATH" eval \
            'LD_LIBRARY_PATH= ldd "$O/bin/$p" >"$T/ldd" && ! grep "not found" "$T/ldd"'
    done
    check "/opt/flic/bin/flic --version runs without LD_LIBRARY_PATH" eval \
        'LD_LIBRARY_PATH= "$O/bin/flic" --version | grep -q "^flic [0-9]"'
    listed() { (cd "$D" && find . \( -type f -o -type l \) ! -path ./opt/flic/bin/notes.txt | sort); }
    installed=$(listed | wc -l)
    DESTDIR=$D "$src/scripts/uninstall" "$M" >"$T/uninstall.out" 2>&1
    status=$?
    check "uninstall succeeds" [ "$status" = 0 ]
    check "uninstall says what it removed: each of the $installed" \
        [ "$(grep -c "^removed $D/opt/flic/.*[^/]$" "$T/uninstall.out")" = "$installed" ]
    check "uninstall leaves no file or link of the install ($(listed | wc -l) left)" [ -z "$(listed)" ]
    check "uninstall removes the project's folders (cmake/flic, doc/flicplayer)" eval \
        '[ -z "$(find "$O" -type d \( -path "*/cmake/flic" -o -path "*/doc/flicplayer" \))" ]'
    check "uninstall keeps the user's file" grep -qx mine "$O/bin/notes.txt"
    # Refused, with the reason, before anything goes: no manifest, and one
    # with a line that is no absolute path.
    DESTDIR=$D cmake --install "$build" --prefix /opt/flic >/dev/null 2>&1
    printf '/opt/flic/bin/flic\nbin/flic\n' >"$T/bad.txt"
    while IFS='|' read -r manifest message; do
        DESTDIR=$D "$src/scripts/uninstall" "$manifest" >"$T/uninstall.out" 2>&1
        status=$?
        check "uninstall $(basename "$manifest"): fails, says '$message', removes nothing" eval \
            '[ "$status" = 1 ] && grep -qF "$message" "$T/uninstall.out" && [ -x "$O/bin/flic" ]'
    done <<EOS
$T/none.txt|no install manifest
$T/bad.txt|not a list of absolute paths
EOS
else
    cat "$T/install2.log"
    fail "cmake --install --prefix /opt/flic"
fi
if [ -n "$saved" ]; then
    mv "$saved" "$M"
else
    rm -f "$M"
fi

finish e2e_install
