#!/usr/bin/env bash
# Makes the longer media files whose playing time the duration tests measure:
#   tone-205s.wav  205 s of 440 Hz, 8 kHz mono PCM
#   tone-60s.mp3   60 s, MP3
#   tone-60s.m4a   60 s, AAC in MP4
# Usage: make-duration-fixtures.sh OUTPUT_FOLDER
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

ff -f lavfi -i "sine=frequency=440:duration=205:sample_rate=8000" -c:a pcm_s16le "$tmp/tone-205s.wav"
ff -f lavfi -i "sine=frequency=440:duration=60" -c:a libmp3lame -b:a 32k "$tmp/tone-60s.mp3"
ff -f lavfi -i "sine=frequency=440:duration=60" -c:a aac -b:a 32k "$tmp/tone-60s.m4a"

mv "$tmp"/* "$out"/
