#!/usr/bin/env bash
# Loads the packaged module (scripts/package.sh) with korvex-load, a host of our own, in this machine's
# root and in a Debian 13 (trixie) root made with debootstrap from Debian's archive: a root with the
# libraries the module links, of that release, and nothing of this machine's build (no -dev package, no
# Debian 12 library, none of libcurl, libsecret, libmpg123 and libjpeg, so the module must load without
# them), and what the functions the module defines for those libraries answer without them.
# The root is cached in ~/.cache/korvex/ (made again when it is older than 30 days); when the archive
# cannot be reached and there is no cached root, or without root rights for debootstrap and chroot, that
# half is skipped, saying so.
#
#   scripts/check-package-roots.sh [ARCHIVE.tar.gz]   default: the newest package in build/package
#   scripts/check-package-roots.sh --prepare          only make the Debian 13 root (scripts/test.sh runs
#                                                     this in the background while the suite runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}
cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
trixie=$cache/trixie-root
stamp=$trixie.made  # its age is the root's (the files in the root carry their packages' dates)
mirror=${KORVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the module links, and nothing else beyond the minimal base; a root made with another list is made
# again.
packages=libx11-6,libglib2.0-0t64,libogg0,libpng16-16t64,libfreetype6

# Makes the root unless a fresh one is cached. Prints why the Debian 13 half is skipped and returns 2
# when it must be; returns 1 when making it failed.
prepare_root() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "package roots: SKIPPED the Debian 13 root: debootstrap and chroot need root"
        return 2
    fi
    if [[ -f $stamp && -x $trixie/usr/bin/env && -z $(find "$stamp" -mtime +30 2>/dev/null) && $(cat "$stamp") == "$packages" ]]; then
        return 0
    fi
    if ! command -v debootstrap >/dev/null 2>&1; then
        echo "package roots: debootstrap is missing (scripts/install-deps.sh installs it)" >&2
        return 1
    fi
    if ! curl -fsS --max-time 20 -o /dev/null "$mirror/dists/trixie/Release" 2>/dev/null; then
        if [[ -f $stamp && -x $trixie/usr/bin/env ]]; then
            echo "package roots: $mirror cannot be reached; using the cached root"
            return 0
        fi
        echo "package roots: SKIPPED the Debian 13 root: $mirror cannot be reached and no root is cached in $trixie"
        return 2
    fi
    rm -rf "$trixie.new"
    mkdir -p "$cache"
    if ! debootstrap --variant=minbase --include="$packages" trixie "$trixie.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
        echo "package roots: debootstrap failed; the end of its log ($cache/debootstrap.log):" >&2
        tail -n 20 "$cache/debootstrap.log" >&2
        return 1
    fi
    rm -rf "$trixie"
    mv "$trixie.new" "$trixie"
    echo "$packages" >"$stamp"
}

if [[ ${1:-} == --prepare ]]; then
    status=0
    prepare_root || status=$?
    [[ $status -eq 1 ]] && exit 1
    exit 0
fi

archive=${1:-$(ls -t "$build_dir"/package/Korvex-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1)}
[[ -n $archive && -f $archive ]] || { echo "package roots: no package found; run scripts/package.sh" >&2; exit 1; }
"$root/scripts/build.sh" korvex-load korvex_package_libraries >/dev/null
loader=$build_dir/package/korvex-load
libraries_test=$build_dir/package/korvex_package_libraries

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$work" -xzf "$archive"
module=$(find "$work" -path '*/Korvex.vst3/Contents/x86_64-linux/Korvex.so' -print -quit)

echo "package roots: this machine's root"
TMPDIR=$work "$loader" "$module"

status=0
prepare_root || status=$?
[[ $status -eq 2 ]] && exit 0
[[ $status -eq 0 ]] || exit 1

echo "package roots: Debian 13 root ($(cat "$trixie/etc/debian_version"), glibc $(chroot "$trixie" ldd --version 2>/dev/null | head -n 1 | awk '{ print $NF }'))"
for forbidden in libcurl.so.4 libsecret-1.so.0 libmpg123.so.0 libjpeg.so.62 libspdlog.so.1.10 libfmt.so.9 libfftw3f.so.3; do
    if chroot "$trixie" /sbin/ldconfig -p | grep -q "$forbidden"; then
        echo "package roots: the Debian 13 root has $forbidden, which it must not" >&2
        exit 1
    fi
done
inside=$trixie/korvex-check
rm -rf "$inside"
mkdir -p "$inside/tmp"
cp -r "$(dirname "$module")/../.." "$inside/Korvex.vst3"
cp "$loader" "$libraries_test" "$inside/"
status=0
chroot "$trixie" /usr/bin/env -i PATH=/usr/bin:/bin TMPDIR=/korvex-check/tmp HOME=/korvex-check \
    /korvex-check/korvex-load /korvex-check/Korvex.vst3/Contents/x86_64-linux/Korvex.so || status=$?
# What the module's run-time libraries answer when they are missing, as they are in this root.
echo "package roots: the run-time libraries, missing"
chroot "$trixie" /usr/bin/env -i PATH=/usr/bin:/bin /korvex-check/korvex_package_libraries --expect-missing || status=$?
rm -rf "$inside"
exit $status
