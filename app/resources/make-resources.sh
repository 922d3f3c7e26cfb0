#!/bin/sh
# Regenerates the committed alert sound and icons (needs sox, lame, ImageMagick).
set -eu
cd "$(dirname "$0")"
t=$(mktemp -d)
trap 'rm -r "$t"' EXIT
beep() { sox -n -r 44100 -c 1 "$t/$1.wav" synth 0.14 sine "$2" fade q 0.01 0.14 0.02 vol 0.7; }
beep hi 1320
beep lo 990
sox -n -r 44100 -c 1 "$t/gap.wav" trim 0 0.06
sox -n -r 44100 -c 1 "$t/rest.wav" trim 0 0.45
sox "$t/hi.wav" "$t/gap.wav" "$t/lo.wav" "$t/gap.wav" "$t/hi.wav" "$t/gap.wav" "$t/lo.wav" "$t/rest.wav" "$t/all.wav"
lame --quiet -b 48 -m m "$t/all.wav" 553680.mp3
# The icon is drawn on a 32-pixel grid; larger sizes draw the same shapes
# scaled (pixel centres mapped onto each other), so 32 stays the original.
icon() {
  a=$(awk -v n="$1" 'BEGIN { s = n / 32; t = (s - 1) / 2; printf "affine %g,0,0,%g,%g,%g", s, s, t, t }')
  /usr/bin/convert -size "$1x$1" xc:none -fill '#d03020' -draw "$a roundrectangle 1,1 30,30 6,6" \
    -fill white -draw "$a polyline 7,22 13,14 18,19 25,9" -stroke white -strokewidth 3 -fill none \
    -draw "$a polyline 7,22 13,14 18,19 25,9" -strip "$2"
}
icon 32 zantrel.png
for size in 48 64 128 256; do icon "$size" "zantrel-$size.png"; done
