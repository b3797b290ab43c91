#!/usr/bin/env bash
# Checks the packaged module (scripts/package.sh) the way another distribution would meet it:
# - it asks the dynamic loader only for libraries every desktop distribution has under these names;
# - no symbol it imports needs a glibc newer than 2.34;
# - it exports only the VST3 entry points;
# - it loads and resolves every symbol here (ldd -r).
# Prints the direct and the full library list and the newest glibc version it needs.
#
#   scripts/check-package.sh [ARCHIVE.tar.gz | MODULE.so]     default: the newest package in build/package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}

target=${1:-$(ls -t "$build_dir"/package/Korvex-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1)}
[[ -n $target && -f $target ]] || { echo "check-package: no package found; run scripts/package.sh" >&2; exit 1; }
if [[ $target == *.tar.gz ]]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    tar -C "$unpacked" -xzf "$target"
    module=$(find "$unpacked" -path '*/Korvex.vst3/Contents/x86_64-linux/Korvex.so' -print -quit)
else
    module=$target
fi
[[ -f $module ]] || { echo "check-package: no Korvex.so in $target" >&2; exit 1; }

# The C library, libX11, GLib/GObject/GIO and zlib (which GIO itself needs).
allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-x86-64\.so\.2|libX11\.so\.6|libglib-2\.0\.so\.0|libgobject-2\.0\.so\.0|libgio-2\.0\.so\.0|libz\.so\.1)$'
# Still shared because Debian's static archives of them are not PIC (docs/package-libraries.md): reported,
# not failed, until they are built into the module. Anything else fails.
pending='^(libogg\.so\.0|libpng16\.so\.16|libfreetype\.so\.6)$'
failed=0

mapfile -t needed < <(objdump -p "$module" | awk '$1 == "NEEDED" { print $2 }')
echo "check-package: needs ${needed[*]}"
for library in "${needed[@]}"; do
    if [[ $library =~ $pending ]]; then
        echo "check-package: WARNING: needs $library (not yet inside the module)"
    elif ! [[ $library =~ $allowed ]]; then
        echo "check-package: FAIL: needs $library, which other distributions may lack or name differently" >&2
        failed=1
    fi
done

newest=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
echo "check-package: newest glibc symbol version: GLIBC_$newest"
if [[ $(printf '%s\n2.34\n' "$newest" | sort -V | tail -n 1) != 2.34 ]]; then
    echo "check-package: FAIL: symbols newer than GLIBC_2.34:" >&2
    objdump -T "$module" | grep -E 'GLIBC_2\.(3[5-9]|[4-9][0-9])' >&2
    failed=1
fi

# Defined dynamic symbols other than the version nodes: the entry points and nothing else.
exported=$(objdump -T "$module" | awk '/\*UND\*/ { next } $2 ~ /^[gw]$/ { print $NF }' | sort | tr '\n' ' ')
echo "check-package: exports $exported"
if [[ $exported != "ExitDll GetPluginFactory InitDll ModuleEntry ModuleExit " ]]; then
    echo "check-package: FAIL: exports more (or less) than the VST3 entry points" >&2
    failed=1
fi

echo "check-package: ldd:"
ldd -r "$module" | sed 's/^/    /'
if ldd -r "$module" 2>&1 | grep -E 'not found|undefined symbol' >&2; then
    echo "check-package: FAIL: unresolved libraries or symbols on this machine" >&2
    failed=1
fi

[[ $failed -eq 0 ]] && echo "check-package: ok"
exit $failed
