#!/usr/bin/env bash
# Makes the small media files the import tests convert, with ffmpeg's own sources:
#   a.mp3             3 s of 440 Hz
#   tone.opus.ogg     1 s, Ogg/Opus
#   tone.m4a          1 s, AAC in MP4
#   tone-44k.wav      1 s, 44.1 kHz stereo PCM
#   video.mp4         1 s of test picture with sound
#   silent-video.mp4  1 s of test picture, no audio stream
#   header-only.wav   a WAV header with an empty data chunk
#   random.mp3        4 KiB of pseudo-random bytes from a fixed seed, which ffmpeg cannot open
# Usage: make-import-fixtures.sh OUTPUT_FOLDER
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The last argument is the output; it is written bit-exact, as the Ogg muxer
# otherwise numbers its streams at random.
ff() { ffmpeg -nostdin -loglevel error -y "${@:1:$#-1}" -fflags +bitexact "${@: -1}"; }

ff -f lavfi -i "sine=frequency=440:duration=3" -c:a libmp3lame -b:a 32k "$tmp/a.mp3"
ff -f lavfi -i "sine=frequency=440:duration=1" -c:a libopus -b:a 24k "$tmp/tone.opus.ogg"
ff -f lavfi -i "sine=frequency=440:duration=1" -c:a aac -b:a 32k "$tmp/tone.m4a"
ff -f lavfi -i "sine=frequency=440:duration=1:sample_rate=44100" -ac 2 -c:a pcm_s16le "$tmp/tone-44k.wav"
ff -f lavfi -i "testsrc=duration=1:size=64x48:rate=5" -f lavfi -i "sine=frequency=440:duration=1" \
   -shortest -c:v mpeg4 -c:a aac -b:a 32k "$tmp/video.mp4"
ff -f lavfi -i "testsrc=duration=1:size=64x48:rate=5" -c:v mpeg4 "$tmp/silent-video.mp4"
# RIFF, WAVE, a 16-byte "fmt " chunk (PCM, mono, 16 kHz, 16 bits) and "data" of 0 bytes.
printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00data\x00\x00\x00\x00' \
  > "$tmp/header-only.wav"
/usr/bin/python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(1).randbytes(4096))' > "$tmp/random.mp3"

mv "$tmp"/* "$out"/
