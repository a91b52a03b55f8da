#!/usr/bin/env bash
# The window's first frames, in both themes: the first thing painted is the start-up screen on the
# theme's background, no frame after it is blank (neither while the page takes over nor while the
# app starts behind it), and the page answers over the bridge (it loads the database) and draws the
# app. Frames are recorded by screen_frames.
# VELQUIST_SCREENSHOT_DIR, if set, receives the first frame and the last one of each theme.
# Exit 77 = skipped (no Xvfb or ImageMagick here).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
bin=$1
frames=$2
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 77; }
command -v convert >/dev/null || { echo "no ImageMagick"; exit 77; }
fail() { echo "FAIL ($theme): $*" >&2; [[ -f ${root:-}/err ]] && cat "$root/err" >&2; exit 1; }

root=$(mktemp -d)
cleanup() { end_smoke ${recorder:-} ${xvfb:-}; }
trap cleanup EXIT

start_xvfb 1600x1000

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | tr 'A-F' 'a-f'; }

for theme in dark light; do
  case $theme in dark) background=191a20 ;; light) background=f5f5f7 ;; esac
  run=$root/$theme
  export HOME=$run/home XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data VELQUIST_VAULT_PASSWORD=smoke
  mkdir -p "$HOME" "$XDG_DATA_HOME/com.velquist.app" "$run/frames"
  printf '{"settings":{"theme":"%s"}}' "$theme" >"$XDG_DATA_HOME/com.velquist.app/settings.json"

  # A limit, not a race: long enough for a first start on two busy cores to load the page, its
  # database and its first view.
  "$frames" "$run/frames" 60000 "$bin" >"$run/list" 2>"$root/err" &
  recorder=$!
  db=$XDG_CONFIG_HOME/com.velquist.app/velquist.db
  for _ in $(seq 150); do [[ -s $db ]] && break; sleep 0.05; done
  wait "$recorder"
  recorder=
  [[ -s $db ]] || fail "the page never loaded the database"

  # "<ms> <colours> <file>" per distinct picture; the first with more than a few colours is the first paint.
  first=$(awk '$2 > 8 { print $3; exit }' "$run/list")
  [[ -n $first ]] || fail "nothing was painted: $(cat "$run/list")"
  [[ $(pixel "$first" 10 10) == "$background" ]] || fail "the first frame's background is #$(pixel "$first" 10 10)"
  [[ $(pixel "$first" 700 450) != "$background" ]] || fail "the first frame has no logo"
  blank=$(awk -v first="$first" '$3 == first { seen = 1; next } seen && $2 <= 2 { print $1 " ms" }' "$run/list")
  [[ -z $blank ]] || fail "a blank frame after the first paint, at $blank"
  last=$(tail -n1 "$run/list" | cut -d' ' -f3)
  [[ $(pixel "$last" 700 450) != "$(pixel "$first" 700 450)" || $(pixel "$last" 100 100) != "$background" ]] ||
    fail "the app never replaced the start-up screen"
  if [[ -n ${VELQUIST_SCREENSHOT_DIR:-} ]]; then
    convert "$first" "$VELQUIST_SCREENSHOT_DIR/window-first-frame-$theme.png"
    convert "$last" "$VELQUIST_SCREENSHOT_DIR/window-later-$theme.png"
  fi
  echo "$theme: first paint at $(awk -v f="$first" '$3 == f { print $1 }' "$run/list") ms, $(wc -l <"$run/list") frames"
done
echo "window start-up smoke: ok"
