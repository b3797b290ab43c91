#!/usr/bin/env bash
# Seconds to load a 3-minute 44.1 kHz stereo MP3, Ogg Vorbis and WAV file at 48 kHz: our loader next to
# ffmpeg doing the same job in the same run, with the ratio. Makes the files once (sox, lame, oggenc)
# and installs ffmpeg, the peer, when it is missing.
#
#   bench/decode-bench.sh [--runs N]
# Environment: KORVEX_BUILD_DIR (default build), KORVEX_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${KORVEX_BUILD_DIR:-$root/build}

declare -A package_of=([sox]=sox [lame]=lame [oggenc]=vorbis-tools [ffmpeg]=ffmpeg)
missing=()
for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]}")
done
if [[ ${#missing[@]} -ne 0 ]]; then
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    echo "decode-bench: installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$root/scripts/build.sh" korvex_decode_bench

# Stereo pink noise under a slow tremolo: busy enough that the encoders spend their full bit rate.
files=$build_dir/bench-audio
mkdir -p "$files"
if [[ ! -f "$files/music.ogg" ]]; then
    sox -n -r 44100 -c 2 -b 16 "$files/music.wav" synth 180 pinknoise pinknoise tremolo 3 60 vol 0.5
    lame --quiet -b 192 "$files/music.wav" "$files/music.mp3"
    oggenc --quiet -q 5 "$files/music.wav" -o "$files/music.ogg"
fi

"$build_dir/bench/korvex_decode_bench" "$@" "$files/music.mp3" "$files/music.ogg" "$files/music.wav"
