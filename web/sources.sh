#!/bin/sh
# Fetches and unpacks the C sources that the converters' module compiles
# beside our own: libdeflate and zlib, for writing PNG, in exactly the
# versions of Debian 12's packages that the tool links (the same versions
# give the same bytes): those of the installed libdeflate-dev and
# zlib1g-dev, else Debian 12's own (1.14 and 1.2.13). They come from Debian's archive as source
# packages, through apt with a source list, lists and cache of their own
# (the system's apt configuration is left as it is); apt checks the
# archive's signature and every file's hash, and dpkg-source unpacks them
# with Debian's patches. Done once: a folder that holds both is left as it
# is.
#
# Usage: web/sources.sh DIR   (DIR/libdeflate and DIR/zlib when it ends)
# DEBIAN_MIRROR: the archive to fetch from (default http://deb.debian.org/debian;
# its security updates from the same with "-security").
set -e

# The source version of an installed package, or $2.
installed() {
    v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true)
    echo "${v:-$2}"
}
LIBDEFLATE=$(installed libdeflate-dev 1.14-1)
ZLIB=$(installed zlib1g-dev 1:1.2.13.dfsg-1)

dir=${1:?usage: web/sources.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stamp="$dir/.versions"
want="libdeflate $LIBDEFLATE, zlib $ZLIB"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$dir/libdeflate" ] && [ -d "$dir/zlib" ]; then
    exit 0
fi

for tool in apt-get dpkg-source; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "web: $tool not found; './scripts/deps web' installs it" >&2
        exit 1
    fi
done

apt=$dir/apt
rm -rf "$apt" "$dir/libdeflate" "$dir/zlib" "$stamp"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/get"
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cat >"$apt/debian.sources" <<EOT
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $mirror-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOT
set -- -o Dir::Etc::SourceList="$apt/debian.sources" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root \
    -qq
apt-get "$@" update
(cd "$apt/get" && apt-get "$@" source --download-only "libdeflate=$LIBDEFLATE" "zlib=$ZLIB")
# apt has checked the files against the archive's signed index; the
# maintainers' own signatures on the .dsc files need keys that a plain
# system does not have.
dpkg-source --no-check -x "$apt/get/libdeflate_${LIBDEFLATE#*:}.dsc" "$dir/libdeflate" >/dev/null
dpkg-source --no-check -x "$apt/get/zlib_${ZLIB#*:}.dsc" "$dir/zlib" >/dev/null
rm -rf "$apt" "$dir"/*.orig.tar.*
echo "$want" >"$stamp"
