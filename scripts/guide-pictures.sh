#!/usr/bin/env bash
# The pictures of docs/USER-GUIDE.md, made by the virtual show: every picture
# in the guide is one the show wrote, copied into docs/guide/ under the same
# name. The list below is the one place that says which show run makes which
# picture; making them and checking them both read it.
#
# Usage:
#   scripts/guide-pictures.sh [SHOW]
#       makes every picture anew into docs/guide/ (build first: cmake --preset
#       linux && cmake --build --preset linux --target tarvido-show QelTarvido).
#       A few minutes on Mesa's software renderer.
#   scripts/guide-pictures.sh --check [SHOW [CHECKER]]
#       plays the same runs into a temporary folder and fails when a picture
#       in docs/guide/ no longer matches what the show makes for it now (the
#       CHECKER, tarvido-guide-check, compares each pair), or when the folder
#       and the list disagree, or a picture is over the size limit below.
#   scripts/guide-pictures.sh --sizes
#       only the last two: the folder against the list, and every picture's
#       size (the packed guide carries docs/guide/ as it is).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=make
case "${1:-}" in
  --check) mode=check; shift ;;
  --sizes) mode=sizes; shift ;;
esac
show="${1:-$root/build/linux/show/tarvido-show}"
checker="${2:-$root/build/linux/show/tarvido-guide-check}"
guide="$root/docs/guide"

# A reader needs no more per picture, and the zip carries every one of them.
max_bytes=1048576

# The runs, one a line: a name, the show's options, and the pictures of that
# run the guide keeps. The panel in each mode, the lag plot, the prediction
# side by side, the crew's workflow with its Auto Predict panel and its panel
# once the camera changed, the three cameras before and after alignment, and
# Lag Watch's plot of the watched lag against the true loop (at the default
# show's size: the plot is drawn at its own size whatever the pictures', and
# the longer show's run would add a minute to the guide's check). The lag test with a
# 25 fps camera and 100 ms latency, as in the README's plot; the others at the
# show's settings, but only as long as their last pictures need (each
# scenario's pictures come from its end).
runs=(
  "lag|--full --scenario lag --camera-fps 25 --latency-ms 100|lag-panel.png lag-plot.png"
  "short|--full --scenario predict,delay --seconds 3|predict-panel.png predict-pan.png delay-panel.png"
  "smooth|--full --scenario smooth --seconds 6|smooth-panel.png"
  "crew|--full --scenario crew|crew-panel.png crew.png crew-changed-panel.png"
  "align|--full --scenario align|align.png"
  "watch|--scenario watch|watch-plot.png"
)

failures=()

# The folder against the list, and the sizes.
check_folder() {
  local listed=() run pics pic name
  for run in "${runs[@]}"; do
    pics="${run##*|}"
    for pic in $pics; do listed+=("$pic"); done
  done
  for pic in "${listed[@]}"; do
    [[ -f $guide/$pic ]] || failures+=("docs/guide/$pic is missing; make it with scripts/guide-pictures.sh")
  done
  for path in "$guide"/*; do
    [[ -e $path ]] || continue
    name="$(basename "$path")"
    [[ " ${listed[*]} " == *" $name "* ]] ||
      failures+=("docs/guide/$name is made by no run of scripts/guide-pictures.sh (list it there, or remove it)")
    local bytes
    bytes="$(stat -c %s "$path")"
    ((bytes <= max_bytes)) ||
      failures+=("docs/guide/$name is $bytes bytes, over the $max_bytes a guide picture may take; make it smaller in the show and remake it with scripts/guide-pictures.sh")
  done
  # Every picture the guide shows is on the list.
  while read -r pic; do
    [[ " ${listed[*]} " == *" $pic "* ]] ||
      failures+=("docs/USER-GUIDE.md shows guide/$pic, which no run of scripts/guide-pictures.sh makes")
  done < <(grep -o '(guide/[^)]*\.png)' "$root/docs/USER-GUIDE.md" | sed 's/^(guide\///; s/)$//' | sort -u)
}

report() {
  if ((${#failures[@]} > 0)); then
    printf 'guide-pictures: %s\n' "${failures[@]}" >&2
    exit 1
  fi
}

if [[ $mode == sizes ]]; then
  check_folder
  report
  echo "guide-pictures: every picture listed, none over $max_bytes bytes"
  exit 0
fi

[[ -x $show ]] || { echo "guide-pictures: no show at $show (build it first)" >&2; exit 1; }
if [[ $mode == check && ! -x $checker ]]; then
  echo "guide-pictures: no checker at $checker (build tarvido-guide-check)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for run in "${runs[@]}"; do
  IFS='|' read -r name options pics <<<"$run"
  # shellcheck disable=SC2086 # the options are words
  if ! "$show" $options --out "$work/$name" >"$work/$name.txt" 2>"$work/$name.err"; then
    cat "$work/$name.err" >&2
    echo "guide-pictures: the show failed: $show $options" >&2
    exit 1
  fi
done

for run in "${runs[@]}"; do
  IFS='|' read -r name options pics <<<"$run"
  for pic in $pics; do
    fresh="$work/$name/$pic"
    if [[ ! -f $fresh ]]; then
      failures+=("the show wrote no $pic with: $options")
    elif [[ $mode == make ]]; then
      mkdir -p "$guide"
      cp "$fresh" "$guide/$pic"
      echo "guide-pictures: docs/guide/$pic"
    elif [[ ! -f $guide/$pic ]]; then
      : # named by check_folder
    elif ! line="$("$checker" "$guide/$pic" "$fresh" "docs/guide/$pic")"; then
      failures+=("$line; remake it with scripts/guide-pictures.sh")
    else
      echo "guide-pictures: $line"
    fi
  done
done
check_folder
if [[ $mode == make ]]; then
  echo "guide-pictures: the show's reports:"
  for run in "${runs[@]}"; do cat "$work/${run%%|*}.txt"; done
fi
report
[[ $mode == check ]] && echo "guide-pictures: every guide picture matches the show"
exit 0
