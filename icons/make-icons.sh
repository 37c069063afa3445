#!/bin/sh
# Regenerates the program's icons and the front end's default avatar from one drawing of the logo:
# a white "V" holding a play triangle, on a red diagonal gradient.
#
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.png (512)
#   icons/icon.ico      six 32-bit PNG images: 32, 16, 24, 48, 64, 256 (in that order)
#   icons/icon.icns     only where png2icns is installed
#   icons/32x32.rgba    the window icon: raw RGBA of icons/32x32.png, rows top to bottom, all opaque
#   web/src/assets/avatar.jpg   progressive JPEG, 1280 x 1185, the logo on the red ground
#
# Needs ImageMagick's convert and python3.
set -eu

# One thread, so that every run writes the same bytes.
export MAGICK_THREAD_LIMIT=1

here=$(cd "$(dirname "$0")" && pwd)
avatar=$here/../web/src/assets/avatar.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The drawing, on a 1024 x 1024 grid. The ground is a 135-degree gradient; the mark is white.
ground_from='#F2483C'
ground_to='#C4122F'
mark_size=1024

# The mark alone, on a transparent layer: a round-capped "V" and a rounded play triangle in its opening.
convert -size ${mark_size}x${mark_size} xc:none \
  -fill none -stroke white -strokewidth 130 \
  -draw "stroke-linecap round stroke-linejoin round polyline 250,270 512,760 774,270" \
  -fill white -stroke white -strokewidth 40 \
  -draw "stroke-linejoin round polygon 452,270 452,420 580,345" \
  "$work/mark.png"

# ground WIDTHxHEIGHT OUT: the red gradient, fully opaque.
ground() {
  convert -size "$1" -define gradient:angle=135 "gradient:$ground_from-$ground_to" "$2"
}

# The square master: the mark over the ground, the whole picture opaque.
ground ${mark_size}x${mark_size} "$work/ground.png"
convert "$work/ground.png" "$work/mark.png" -compose over -composite -alpha off "$work/logo.png"

# png SIZE OUT: the master scaled down, written as 8-bit RGBA (colour type 6) without time stamps.
png() {
  convert "$work/logo.png" -filter Lanczos -resize "$1x$1" -alpha off -alpha set \
    -strip -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8 \
    "PNG32:$2"
}

png 32 "$here/32x32.png"
png 128 "$here/128x128.png"
png 256 "$here/128x128@2x.png"
png 512 "$here/icon.png"
for size in 16 24 48 64 256; do
  png "$size" "$work/ico-$size.png"
done
cp "$here/32x32.png" "$work/ico-32.png"

# The window icon is the 32-pixel image itself, as raw bytes.
convert "$here/32x32.png" -depth 8 "RGBA:$here/32x32.rgba"

python3 - "$here" "$work" <<'EOF'
import struct
import sys

here, work = sys.argv[1], sys.argv[2]

# The window icon: 32 x 32 x 4 bytes, every alpha byte 255.
rgba = open(f"{here}/32x32.rgba", "rb").read()
if len(rgba) != 32 * 32 * 4 or any(a != 255 for a in rgba[3::4]):
    sys.exit("make-icons: 32x32.rgba is not a 4,096-byte opaque RGBA picture")

# The icon file: a directory of six entries, then each PNG as it is, in the same order.
sizes = [32, 16, 24, 48, 64, 256]
images = [open(f"{work}/ico-{s}.png", "rb").read() for s in sizes]
offset = 6 + 16 * len(images)
head = struct.pack("<HHH", 0, 1, len(images))
for size, data in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 stands for 256 in an icon directory
    head += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(f"{here}/icon.ico", "wb") as out:
    out.write(head)
    for data in images:
        out.write(data)
EOF

if command -v png2icns >/dev/null 2>&1; then
  png 16 "$work/icns-16.png"
  png 48 "$work/icns-48.png"
  png2icns "$here/icon.icns" "$work/icns-16.png" "$here/32x32.png" "$work/icns-48.png" \
    "$here/128x128.png" "$here/128x128@2x.png" "$here/icon.png" >/dev/null
else
  echo "make-icons: png2icns is not installed; icon.icns is left as it is" >&2
fi

# The default avatar: the same mark, 880 pixels wide, centred on a 1280 x 1185 ground.
ground 1280x1185 "$work/avatar-ground.png"
convert "$work/avatar-ground.png" \( "$work/mark.png" -filter Lanczos -resize 880x880 \) \
  -gravity center -compose over -composite -alpha off \
  -strip -sampling-factor 4:2:0 -quality 86 -interlace JPEG "$avatar"
