#!/usr/bin/env bash
# Generates the small test clips the player tests and benchmarks play.
# Usage: bash scripts/make-media.sh <out dir>
# Files that already exist are kept, so running it again costs nothing.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <out dir>" >&2
  exit 2
fi
OUT="$1"
mkdir -p "$OUT"

FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
X264=(-c:v libx264 -preset veryfast -tune zerolatency -pix_fmt yuv420p -g 25)

# Writes to a temporary name of its own first, so an interrupted run leaves no
# half file and two runs at once do not write into the same one.
make_file() {
  local target="$1"
  shift
  if [ -s "$target" ]; then
    return 0
  fi
  local ext="${target##*.}"
  local tmp="${target%.*}.part$$.$ext"
  "$@" "$tmp"
  mv -f "$tmp" "$target"
  echo "make-media: wrote $target"
}

SRT="$(mktemp --suffix=.srt)"
trap 'rm -f "$SRT"' EXIT
cat >"$SRT" <<'EOF'
1
00:00:00,000 --> 00:00:06,000
First caption

2
00:00:06,000 --> 00:00:12,000
Second caption
EOF

# 12 s, H.264 test pattern, two AAC tracks (English, German), one mov_text subtitle
# that is not shown by default.
make_file "$OUT/sample.mp4" "${FF[@]}" \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=12" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=12" \
  -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=12" \
  -i "$SRT" \
  -map 0:v -map 1:a -map 2:a -map 3:s \
  "${X264[@]}" -c:a aac -b:a 64k -ac 1 -c:s mov_text \
  -metadata:s:a:0 language=eng -metadata:s:a:0 title="English" \
  -metadata:s:a:1 language=ger -metadata:s:a:1 title="Deutsch" \
  -metadata:s:s:0 language=eng -metadata:s:s:0 title="English captions" \
  -disposition:a:0 default -disposition:a:1 0 -disposition:s:0 0 \
  -movflags +faststart -f mp4

# 15 s MPEG-TS, as a live channel would send it.
make_file "$OUT/live.ts" "${FF[@]}" \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=15" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=15" \
  -map 0:v -map 1:a "${X264[@]}" -c:a aac -b:a 64k -ac 1 -f mpegts

# 20 s of one flat colour, for checking that pictures really reach the screen.
make_file "$OUT/color.mp4" "${FF[@]}" \
  -f lavfi -i "color=c=0x20C040:size=320x240:rate=25:duration=20" \
  "${X264[@]}" -an -movflags +faststart -f mp4
