#!/usr/bin/env bash
# The demo session. On a fresh Debian 12 machine: installs what is needed, builds the plug-in and
# korvex-host, installs Korvex.vst3 into ~/.vst3 and Korvex.lv2 into ~/.lv2, then hosts the VST3 build
# in korvex-host the way a DAW does while the demo front end loads its bundled loop, previews it, and
# plays it in time with the host's transport at another tempo and transposed. Writes korvex-demo.wav,
# korvex-demo.png (the page) and korvex-demo-events.jsonl (the page calls the page received), and prints
# a summary.
#
#   scripts/demo.sh [OUT_DIR]      default: the current folder
#
# With a display ($DISPLAY) the plug-in's window and page show on it; without one everything runs
# headless. Environment: KORVEX_BUILD_DIR, KORVEX_JOBS (see scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out_dir=${1:-$PWD}
build_dir=${KORVEX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Korvex_VST3 KorvexLV2_LV2 korvex-host

bundle=$(find "$build_dir/plugin/Korvex_artefacts" -maxdepth 3 -name Korvex.vst3 -type d | head -n 1)
[[ -n "$bundle" ]] || { echo "demo: no Korvex.vst3 was built" >&2; exit 1; }
mkdir -p "$HOME/.vst3" "$out_dir"
rm -rf "$HOME/.vst3/Korvex.vst3"
cp -a "$bundle" "$HOME/.vst3/"
echo "demo: installed $HOME/.vst3/Korvex.vst3"
# The LV2 build, for LV2 hosts (jalv, Qtractor, MusE, Ardour).
lv2_bundle=$(find "$build_dir/plugin/KorvexLV2_artefacts" -maxdepth 3 -name Korvex.lv2 -type d | head -n 1)
[[ -n "$lv2_bundle" ]] || { echo "demo: no Korvex.lv2 was built" >&2; exit 1; }
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Korvex.lv2"
cp -a "$lv2_bundle" "$HOME/.lv2/"
echo "demo: installed $HOME/.lv2/Korvex.lv2"
if [[ -n "${DISPLAY:-}" ]]; then
    echo "demo: hosting it with your display ($DISPLAY)"
else
    echo "demo: hosting it headless (no display)"
fi

"$build_dir/tools/korvex-host/korvex-host" --bundle "$HOME/.vst3/Korvex.vst3" --seconds 8 --playing --bpm 120 \
    --out "$out_dir/korvex-demo.wav" --screenshot "$out_dir/korvex-demo.png" --events "$out_dir/korvex-demo-events.jsonl"
