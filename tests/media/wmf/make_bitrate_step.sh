#!/usr/bin/env bash
# make_bitrate_step.sh OUT: a clip whose bit rate jumps, 4 s of a cheap test
# picture, then 2 s of noise that costs about ten times as many bytes, so a
# byte position says little about its time unless playback taught it; and
# OUT.packets, ffprobe's table of every packet's time, size and position.
set -euo pipefail
out=$1
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2" \
  -filter_complex "[1:v]noise=alls=80:allf=t[n];[0:v][n]concat=n=2:v=1:a=0[v]" \
  -map "[v]" -c:v libx264 -preset veryfast -bf 0 -g 12 -keyint_min 12 \
  -sc_threshold 0 -profile:v main -pix_fmt yuv420p \
  -x264-params threads=1:lookahead-threads=1:sliced-threads=0 -crf 26 \
  -movflags +faststart -fflags +bitexact -flags:v +bitexact -map_metadata -1 \
  -f mp4 "$tmp"
ffprobe -v error -show_entries packet=pts_time,size,pos -of compact=p=0 "$tmp" \
  > "$out.packets"
mv -f "$tmp" "$out"
