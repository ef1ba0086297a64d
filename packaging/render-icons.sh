#!/bin/sh
# Renders the page logo and the icon set from packaging/logo.svg.
# Run by hand after the artwork changes and commit the results; the build uses the committed files.
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and ImageMagick's convert (imagemagick).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
svg="$here/logo.svg"
icons="$here/icons"
logo="$repo/ui/public/logo_clear.png"

# Debian installs convert as an alternatives link to this binary; prefer the binary itself so a
# wrapper earlier in PATH cannot change the pixels.
convert=${CONVERT:-$(command -v convert-im6.q16 || command -v convert)}
for tool in rsvg-convert png2icns "$convert"; do
  command -v "$tool" >/dev/null || {
    echo "render-icons: $tool not found" >&2
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each size is rendered from the vector source rather than scaled down from a bitmap, so small
# icons stay sharp. The re-encode drops time stamps and other metadata, keeps 8-bit RGBA and makes
# the bytes depend only on the artwork.
render() { # size output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$svg" -o "$work/raw.png"
  "$convert" "$work/raw.png" -strip +set date:create +set date:modify \
    -define png:exclude-chunks=date,time -define png:compression-level=9 "PNG32:$2"
}

mkdir -p "$icons" "$(dirname "$logo")"
render 512 "$logo"
render 32 "$icons/32x32.png"
render 128 "$icons/128x128.png"
render 256 "$icons/128x128@2x.png"
render 512 "$work/512.png"

png2icns "$icons/icon.icns" "$icons/32x32.png" "$icons/128x128.png" "$icons/128x128@2x.png" \
  "$work/512.png" >/dev/null

# Windows icon group 32512: a single 256 x 256 image, which ImageMagick stores PNG-encoded.
"$convert" "$icons/128x128@2x.png" -strip +set date:create +set date:modify \
  -define png:exclude-chunks=date,time "ICO:$icons/icon.ico"

echo "rendered $logo and $icons"
