#!/usr/bin/env bash
# Makes the small media fixtures of the tests and benchmarks in folder $1:
# a few seconds of test picture and tone in each container we play.
set -euo pipefail
out="$1"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
picture=(-f lavfi -i "testsrc=size=160x120:rate=25:duration=2")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2")

ff "${tone[@]}" -c:a libmp3lame -b:a 96k "$out/clip.mp3"
ff "${picture[@]}" "${tone[@]}" -c:v mpeg1video -b:v 400k -c:a mp2 -b:a 128k -f mpeg "$out/clip.mpg"
ff "${picture[@]}" "${tone[@]}" -c:v mpeg4 -b:v 400k -c:a libmp3lame -b:a 96k "$out/clip.avi"
ff "${picture[@]}" "${tone[@]}" -c:v mjpeg -q:v 5 -c:a pcm_s16le "$out/clip-mjpeg.avi"
# Long enough that a type finder's look at its middle is not playback.
ff -f lavfi -i "testsrc2=size=320x240:rate=25:duration=30" -c:v mjpeg -q:v 5 -an "$out/long-mjpeg.avi"
# Non-square pixels, as on DVDs: 352x288 shown at 16:9.
ff -f lavfi -i "testsrc=size=352x288:rate=25:duration=1" -c:v mpeg1video -aspect 16:9 -f mpeg "$out/wide.mpg"
# A video stream no decoder knows, beside a good audio stream: the AVI's
# video codec tag rewritten to one nobody registers.
LC_ALL=C perl -pe 's/FMP4/QQQQ/g' "$out/clip.avi" > "$out/unknown-video.avi"
# Bytes that are no media at all, the same every time.
{ yes "this is not a media file" || true; } | head -c 200000 > "$out/not-media.bin"
