#!/usr/bin/env bash
# Builds the release package: Korvex-<version>-linux-x86_64.tar.gz in build/package/, holding the bundle
# (its module linked as package/CMakeLists.txt says), INSTALL.txt and the license texts of the third-party
# code inside the module. The module reuses the release build's objects; only its own link is new.
#
#   scripts/package.sh            build (through scripts/build.sh) and pack
# Environment: KORVEX_BUILD_DIR (default build). Prints the archive's path on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" Korvex_Portable

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[[ -n $version ]] || { echo "package: no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
name=Korvex-$version-linux-x86_64
bundle=$(find "$build_dir/plugin" -path '*/VST3/Korvex.vst3' -type d -print -quit)
module=$build_dir/package/Korvex.vst3/Contents/x86_64-linux/Korvex.so
[[ -d $bundle && -f $module ]] || { echo "package: the bundle or the packaged module is missing" >&2; exit 1; }

stage=$build_dir/package/$name
rm -rf "$stage"
mkdir -p "$stage/licenses"
# The bundle as built (its front end, its metadata), with the packaged module in place of the build's.
cp -r "$bundle" "$stage/"
cp "$module" "$stage/Korvex.vst3/Contents/x86_64-linux/Korvex.so"
strip --strip-unneeded "$stage/Korvex.vst3/Contents/x86_64-linux/Korvex.so"
sed "s/@VERSION@/$version/" "$root/package/INSTALL.txt" >"$stage/INSTALL.txt"

# License texts: what Debian records for each package whose code is inside the module
# (docs/package-libraries.md has the same list).
licensed=(
    "JUCE:juce-modules-source"
    "spdlog:libspdlog-dev"
    "fmt:libfmt-dev"
    "nlohmann-json:nlohmann-json3-dev"
    "libvorbis:libvorbis-dev"
    "GCC-runtime-libstdc++-libgcc:libstdc++-12-dev"
)
for entry in "${licensed[@]}"; do
    label=${entry%%:*}
    package=${entry#*:}
    copyright=/usr/share/doc/$package/copyright
    [[ -f $copyright ]] || { echo "package: $copyright is missing" >&2; exit 1; }
    cp "$copyright" "$stage/licenses/$label.txt"
done
cp /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt "$stage/licenses/VST3-SDK.txt"

archive=$build_dir/package/$name.tar.gz
tar -C "$build_dir/package" --owner=0 --group=0 --sort=name -czf "$archive" "$name"
echo "package: $(du -h "$archive" | cut -f1) $archive"
echo "$archive"
