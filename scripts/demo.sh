#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the plug-in, installs Korvex.vst3 into ~/.vst3 and renders
# the demo preview graph to demo.wav (or the path given) with the offline renderer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$PWD/demo.wav}
build_dir=${KORVEX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Korvex_VST3 korvex-render

bundle=$(find "$build_dir/plugin/Korvex_artefacts" -maxdepth 3 -name Korvex.vst3 -type d | head -n 1)
[[ -n "$bundle" ]] || { echo "demo: no Korvex.vst3 was built" >&2; exit 1; }
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Korvex.vst3"
cp -a "$bundle" "$HOME/.vst3/"
echo "demo: installed $HOME/.vst3/Korvex.vst3"

"$build_dir/tools/korvex-render/korvex-render" --sample-rate 48000 --frames 384000 --playing --bpm 120 \
    --out "$out" "$root/demo/chord.json"
echo "demo: rendered 8 seconds to $out"
