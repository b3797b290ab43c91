#!/usr/bin/env bash
# Loads the packaged module (scripts/package.sh) with korvex-load, a host of our own, in this machine's
# root and in a Debian 13 (trixie) root made with debootstrap from Debian's archive: a root with the
# libraries the module links, of that release, and nothing of this machine's build (no -dev package, no
# Debian 12 library, neither libcurl nor libsecret nor libmpg123, so the module must load without them).
# The root is cached in ~/.cache/korvex/ (rebuilt when it is older than 30 days); when the archive cannot
# be reached and there is no cached root, that half is skipped, saying so. Needs root for the chroot.
#
#   scripts/check-package-roots.sh [ARCHIVE.tar.gz]     default: the newest package in build/package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}
cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
trixie=$cache/trixie-root
mirror=${KORVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

archive=${1:-$(ls -t "$build_dir"/package/Korvex-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1)}
[[ -n $archive && -f $archive ]] || { echo "package roots: no package found; run scripts/package.sh" >&2; exit 1; }
"$root/scripts/build.sh" korvex-load >/dev/null
loader=$build_dir/package/korvex-load

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$work" -xzf "$archive"
module=$(find "$work" -path '*/Korvex.vst3/Contents/x86_64-linux/Korvex.so' -print -quit)

echo "package roots: this machine's root"
TMPDIR=$work "$loader" "$module"

if [[ $(id -u) -ne 0 ]]; then
    echo "package roots: SKIPPED the Debian 13 root: debootstrap and chroot need root"
    exit 0
fi

make_trixie_root() {
    if ! command -v debootstrap >/dev/null 2>&1; then
        echo "package roots: debootstrap is missing (scripts/install-deps.sh installs it)" >&2
        return 1
    fi
    if ! curl -fsS --max-time 20 -o /dev/null "$mirror/dists/trixie/Release" 2>/dev/null; then
        return 2
    fi
    rm -rf "$trixie.new"
    mkdir -p "$cache"
    # What the module links, and nothing else beyond the minimal base.
    debootstrap --variant=minbase --include=libx11-6,libglib2.0-0t64,libogg0,libpng16-16t64,libjpeg62-turbo,libfreetype6 trixie "$trixie.new" "$mirror" >"$cache/debootstrap.log" 2>&1 \
        || { echo "package roots: debootstrap failed; its log: $cache/debootstrap.log" >&2; tail -n 20 "$cache/debootstrap.log" >&2; return 1; }
    rm -rf "$trixie"
    mv "$trixie.new" "$trixie"
    touch "$stamp"
}

# The stamp's age is the root's (the files in it carry their packages' dates).
stamp=$trixie.made
if [[ ! -f $stamp || ! -x $trixie/usr/bin/env || -n $(find "$stamp" -mtime +30 2>/dev/null) ]]; then
    set +e
    make_trixie_root
    status=$?
    set -e
    if [[ $status -eq 2 ]]; then
        [[ -f $stamp && -x $trixie/usr/bin/env ]] || { echo "package roots: SKIPPED the Debian 13 root: $mirror cannot be reached and no root is cached in $trixie"; exit 0; }
        echo "package roots: $mirror cannot be reached; using the cached root"
    elif [[ $status -ne 0 ]]; then
        exit 1
    fi
fi

echo "package roots: Debian 13 root ($(cat "$trixie/etc/debian_version"), glibc $(chroot "$trixie" ldd --version 2>/dev/null | head -n 1 | awk '{ print $NF }'))"
for forbidden in libcurl.so.4 libsecret-1.so.0 libmpg123.so.0 libspdlog.so.1.10 libfmt.so.9; do
    if chroot "$trixie" /sbin/ldconfig -p | grep -q "$forbidden"; then
        echo "package roots: the Debian 13 root has $forbidden, which it must not" >&2
        exit 1
    fi
done
inside=$trixie/korvex-check
rm -rf "$inside"
mkdir -p "$inside/tmp"
cp -r "$(dirname "$module")/../.." "$inside/Korvex.vst3"
cp "$loader" "$inside/korvex-load"
set +e
chroot "$trixie" /usr/bin/env -i PATH=/usr/bin:/bin TMPDIR=/korvex-check/tmp HOME=/korvex-check \
    /korvex-check/korvex-load /korvex-check/Korvex.vst3/Contents/x86_64-linux/Korvex.so
status=$?
set -e
rm -rf "$inside"
exit $status
