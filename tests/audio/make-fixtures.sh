#!/usr/bin/env bash
# Makes the encoded files the audio tests read, with Debian's encoders (sox, lame, oggenc).
#
#   make-fixtures.sh OUT_DIR
#
# Every tone is at half scale, so that the lossy encoders never clip. Stereo files carry 1 kHz on the
# left and 2 kHz on the right, so a test can tell the channels apart.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUT_DIR}
mkdir -p "$out"
cd "$out"

sox -n -r 44100 -c 2 -b 16 tones-44100-stereo.wav synth 1 sine 1000 sine 2000 vol 0.5
sox -n -r 22050 -c 1 -b 16 tone-22050-mono.wav synth 0.5 sine 1000 vol 0.5
sox -n -r 48000 -c 1 -b 16 tone-48000-mono.wav synth 0.5 sine 1000 vol 0.5
sox -n -r 48000 -c 2 -b 24 tones-48000-stereo-24bit.wav synth 0.25 sine 1000 sine 2000 vol 0.5
sox -n -r 44100 -c 3 -b 16 three-channels.wav synth 0.1 sine 1000 sine 2000 sine 3000 vol 0.5

# A quarter second of digital silence (undithered) before the tones, and nothing but silence.
sox -D -n -r 44100 -c 2 -b 16 lead-silence-44100-stereo.wav synth 0.5 sine 1000 sine 2000 vol 0.5 pad 0.25
sox -n -r 44100 -c 1 -b 16 silence-44100-mono.wav trim 0 0.2

# MPEG-1 with the encoder's gapless tag; MPEG-2 (22.05 kHz) mono behind an ID3v2 tag.
lame --quiet -b 128 tones-44100-stereo.wav tones-44100-stereo.mp3
lame --quiet -b 64 --id3v2-only --tt "Korvex test tone" tone-22050-mono.wav tone-22050-mono-id3.mp3
lame --quiet -b 128 lead-silence-44100-stereo.wav lead-silence-44100-stereo.mp3
lame --quiet -b 64 silence-44100-mono.wav silence-44100-mono.mp3

# Fixed serial numbers keep the files the same from run to run.
oggenc --quiet -s 1 -q 4 tones-44100-stereo.wav -o tones-44100-stereo.ogg
oggenc --quiet -s 4 -q 4 tones-44100-stereo.wav -o tones-44100-stereo-again.ogg
oggenc --quiet -s 2 -q 4 tone-48000-mono.wav -o tone-48000-mono.ogg
oggenc --quiet -s 3 -q 4 three-channels.wav -o three-channels.ogg

touch fixtures.stamp
