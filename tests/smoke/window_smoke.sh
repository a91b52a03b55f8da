#!/usr/bin/env bash
# Starts the real window (embedded front end) on a private Xvfb display, waits until the page has
# loaded the database through the bridge, checks the screenshot is not one flat colour, then closes
# the app with SIGTERM and checks the orderly exit. Exit 77 = skipped (no Xvfb here).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
bin=$1
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 77; }
command -v import >/dev/null || { echo "no ImageMagick"; exit 77; }
fail() { echo "FAIL: $*" >&2; [[ -f ${root:-}/err ]] && cat "$root/err" >&2; exit 1; }

root=$(mktemp -d)
cleanup() { end_smoke ${app:-} ${xvfb:-}; }
trap cleanup EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data VELQUIST_VAULT_PASSWORD=smoke
mkdir -p "$HOME"

start_xvfb 1600x1000

"$bin" >"$root/out" 2>"$root/err" &
app=$!
db=$XDG_CONFIG_HOME/com.velquist.app/velquist.db
# The page loads the database through the bridge (plugin:sql|load) once it runs: a command round trip.
for _ in $(seq 200); do [[ -s $db ]] && break; sleep 0.1; done
[[ -s $db ]] || fail "the page never loaded the database"
# The page paints after the database load; on a busy machine that can take a while.
colours=0
for _ in $(seq 60); do
  sleep 0.5
  import -window root "$root/shot.png"
  colours=$(convert "$root/shot.png" -format '%k' info:)
  (( colours > 8 )) && break
done
(( colours > 8 )) || fail "the screenshot is blank ($colours colours)"

kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after SIGTERM"
app=
grep -qxF "[velquist] shutdown: downgraded 0 active workstreams to paused" "$root/err" || fail "no pause step"
[[ $(tail -n1 "$root/err") == "[velquist] shutdown: complete" ]] || fail "exit handler did not finish"
echo "window smoke: ok ($colours colours)"
