#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows icon group from the SVG with
# Debian's rsvg-convert (librsvg2-bin) and icotool (icoutils). The results are
# committed; run again after changing the artwork.
set -euo pipefail
cd "$(dirname "$0")"
svg=vorminthal-kivrel.svg
for size in 16 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" -f png -o "hicolor/${size}x${size}/vorminthal-kivrel.png" "$svg"
done
# Windows: 256 (stored as PNG) down to 16, 32 bits per pixel.
icotool -c -o ../windows/vorminthal-kivrel.ico \
  -r hicolor/256x256/vorminthal-kivrel.png \
  hicolor/128x128/vorminthal-kivrel.png hicolor/64x64/vorminthal-kivrel.png \
  hicolor/32x32/vorminthal-kivrel.png hicolor/24x24/vorminthal-kivrel.png \
  hicolor/16x16/vorminthal-kivrel.png
