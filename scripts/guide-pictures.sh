#!/usr/bin/env bash
# Regenerates the pictures of docs/USER-GUIDE.md from the virtual show: every
# picture in the guide is one the show wrote, copied into docs/guide/ under
# the same name. Build first (cmake --preset linux && cmake --build --preset
# linux). Takes a few minutes on Mesa's software renderer.
#
# Usage: scripts/guide-pictures.sh [SHOW_BINARY]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
show="${1:-$root/build/linux/show/tarvido-show}"
[[ -x $show ]] || { echo "guide-pictures: no show at $show (build it first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The panel in each mode, the lag plot, the prediction side by side and the
# three cameras before and after alignment, at the longer show's picture size
# (--full). The lag test with a 25 fps camera
# and 100 ms latency, as in the README's plot; the others at the show's
# settings, but only as long as their last pictures need (each scenario's
# pictures come from its end).
"$show" --full --scenario lag --camera-fps 25 --latency-ms 100 --out "$work/lag" >"$work/lag.txt"
"$show" --full --scenario predict,delay --seconds 3 --out "$work/short" >"$work/short.txt"
"$show" --full --scenario smooth --seconds 6 --out "$work/smooth" >"$work/smooth.txt"
"$show" --full --scenario crew --out "$work/crew" >"$work/crew.txt"
"$show" --full --scenario align --out "$work/align" >"$work/align.txt"

mkdir -p "$root/docs/guide"
copy() { cp "$work/$1/$2" "$root/docs/guide/$2"; echo "guide-pictures: docs/guide/$2"; }
copy lag lag-panel.png
copy lag lag-plot.png
copy short predict-panel.png
copy short predict-pan.png
copy short delay-panel.png
copy smooth smooth-panel.png
copy crew crew-panel.png
copy crew crew.png
copy align align.png
echo "guide-pictures: the show's reports:"
cat "$work/lag.txt" "$work/short.txt" "$work/smooth.txt" "$work/crew.txt" "$work/align.txt"
