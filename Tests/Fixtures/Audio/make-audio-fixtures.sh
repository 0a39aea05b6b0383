#!/usr/bin/env bash
# Makes the small audio files the speech-package tests read:
#   speech-16k-mono.wav    spoken English, 16 kHz mono 16-bit
#   tone-44k-stereo.wav    2 s, 44.1 kHz stereo: 1 kHz at 0.5 left, 0.25 right
#   tone-48k-six.wav       0.5 s, 48 kHz, six channels of 440 Hz at 0.3
#   speech.ogg             the speech as Vorbis at 22.05 kHz stereo
#   tone-24k-short.wav     0.5 s, 24 kHz mono: 300 Hz at 0.5
#   tone-24k-long.wav      12.5 s, 24 kHz mono: 300 Hz at 0.5
#   empty.wav              a 24 kHz mono WAV without samples
#   tone-24k-mono.wav      1 s, 24 kHz mono, 220 Hz at 0.5
#   noise-24k-mono.wav     1 s, 24 kHz mono, white noise at 0.3
# Usage: make-audio-fixtures.sh OUTPUT_FOLDER
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# sox -R: repeatable dither, so every build makes the same bytes; ffmpeg's Ogg
# muxer is bit-exact for the same reason (it otherwise numbers streams at random).
espeak-ng -w "$tmp/speech.wav" "Seven small birds sing on the old bridge."
sox -R -q "$tmp/speech.wav" -r 16000 -c 1 -b 16 "$tmp/speech-16k-mono.wav"
sox -R -q -n -r 44100 -c 2 -b 16 "$tmp/tone-44k-stereo.wav" synth 2 sine 1000 sine 1000 remix 1v0.5 2v0.25
sox -R -q -n -r 48000 -c 6 -b 16 "$tmp/tone-48k-six.wav" synth 0.5 sine 440 vol 0.3
sox -R -q "$tmp/speech-16k-mono.wav" -r 22050 "$tmp/speech-22k-stereo.wav" remix 1 1
ffmpeg -loglevel error -y -i "$tmp/speech-22k-stereo.wav" -c:a libvorbis -q:a 3 -fflags +bitexact "$tmp/speech.ogg"
sox -R -q -n -r 24000 -c 1 -b 16 "$tmp/tone-24k-short.wav" synth 0.5 sine 300 vol 0.5
sox -R -q -n -r 24000 -c 1 -b 16 "$tmp/tone-24k-long.wav" synth 12.5 sine 300 vol 0.5
sox -R -q -n -r 24000 -c 1 -b 16 "$tmp/empty.wav" trim 0 0
sox -R -q -n -r 24000 -c 1 -b 16 "$tmp/tone-24k-mono.wav" synth 1 sine 220 vol 0.5
sox -R -q -n -r 24000 -c 1 -b 16 "$tmp/noise-24k-mono.wav" synth 1 whitenoise vol 0.3

mv "$tmp"/speech-16k-mono.wav "$tmp"/tone-44k-stereo.wav "$tmp"/tone-48k-six.wav "$tmp"/speech.ogg \
   "$tmp"/tone-24k-short.wav "$tmp"/tone-24k-long.wav "$tmp"/empty.wav "$tmp"/tone-24k-mono.wav \
   "$tmp"/noise-24k-mono.wav "$out"/
