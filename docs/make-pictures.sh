#!/bin/sh
# Makes docs/before-after.png: a colour test image and the graymap that the
# built grayconv makes of it, side by side. Needs netpbm; not part of the
# test run.
# usage: docs/make-pictures.sh [GRAYCONV]   (default build/release/grayconv)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
grayconv=${1:-$top/build/release/grayconv}
case $grayconv in /*) ;; *) grayconv=$(pwd)/$grayconv ;; esac
if [ ! -x "$grayconv" ]; then
    echo "no program at $grayconv: build it with cmake --workflow --preset release" >&2
    exit 1
fi
for tool in ppmrainbow pgmramp pamflip pamarith ppmpat ppmmake pamcat \
    pnmtoplainpnm pnmtopng; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: install netpbm (apt-get install netpbm)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The colour image, 256 x 160: a rainbow that darkens towards its foot, a
# random pattern of blotches (fixed seed), and a strip of the eight colours of
# examples/colours.ppm.
width=256
pgmramp -tb "$width" 64 | pamflip -tb > fade.pgm
ppmrainbow -width="$width" -height=64 red yellow green cyan blue magenta red |
    pamarith -multiply - fade.pgm > rainbow.ppm
ppmpat -camo -randomseed=2 "$width" 64 > blotches.ppm
for colour in red lime blue white cyan magenta yellow black; do
    ppmmake "$colour" 32 32 > "block-$colour.ppm"
done
pamcat -leftright block-red.ppm block-lime.ppm block-blue.ppm \
    block-white.ppm block-cyan.ppm block-magenta.ppm block-yellow.ppm \
    block-black.ppm > blocks.ppm
pamcat -topbottom rainbow.ppm blotches.ppm blocks.ppm > colour.ppm

# grayconv reads the plain (P3) form and writes output.ppm, a P2 graymap.
pnmtoplainpnm colour.ppm > colour-p3.ppm
message=$(echo colour-p3.ppm | "$grayconv")
if [ "$message" != "input file name: output file generated: output.ppm" ]; then
    echo "grayconv printed: $message" >&2
    exit 1
fi

ppmmake white 8 160 > gap.ppm
pamcat -leftright colour.ppm gap.ppm output.ppm |
    pnmtopng -compression=9 > "$top/docs/before-after.png"
echo "wrote $top/docs/before-after.png"
