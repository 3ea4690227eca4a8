#!/usr/bin/env bash
# Draws the logo of the control panel and the tray: a green shield holding a white chat bubble with
# three "typing" dots (we keep the other side waiting). 512 x 512, transparent outside the shield.
# Usage: scripts/make_logo.sh [output.png]   (default web/images/logo.png; needs ImageMagick's convert)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/web/images/logo.png}"
mkdir -p "$(dirname "$out")"

shield='M 256,20 L 462,92 L 462,250 C 462,378 372,452 256,494 C 140,452 50,378 50,250 L 50,92 Z'
inner='M 256,52 L 432,114 L 432,250 C 432,360 356,424 256,462 C 156,424 80,360 80,250 L 80,114 Z'

convert -size 512x512 xc:none \
  -fill '#1b5e45' -draw "path '$shield'" \
  -fill '#2e9b6f' -draw "path '$inner'" \
  -fill white -draw "roundrectangle 118,150 394,330 58,58" \
  -draw "polygon 170,318 160,392 240,326" \
  -fill '#1b5e45' -draw "circle 186,240 186,266" -draw "circle 256,240 256,266" \
  -draw "circle 326,240 326,266" \
  +set date:create +set date:modify -define png:exclude-chunks=date,time,tIME \
  "PNG32:$out"
echo "wrote $out"
