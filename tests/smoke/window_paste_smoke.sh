#!/usr/bin/env bash
# Pastes a real X clipboard image (Ctrl+V) into the chat prompt bar of the window and checks that
# it was saved as an attachment: WebKitGTK hands the page an empty paste for a bare image, which
# the page must read from the clipboard itself. Exit 77 = skipped (no Xvfb or xdotool here).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
bin=$1
owner=$2
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 77; }
command -v xdotool >/dev/null || { echo "no xdotool"; exit 77; }
command -v convert >/dev/null || { echo "no ImageMagick"; exit 77; }
fail() { echo "FAIL: $*" >&2; [[ -f ${root:-}/err ]] && cat "$root/err" >&2; exit 1; }

root=$(mktemp -d)
cleanup() { end_smoke ${clip:-} ${app:-} ${xvfb:-}; }
trap cleanup EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/run VELQUIST_VAULT_PASSWORD=smoke
mkdir -p "$HOME/shop" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

start_xvfb 1400x900

# A first run makes the database; the project is added while the app is down.
db=$XDG_CONFIG_HOME/com.velquist.app/velquist.db
"$bin" >"$root/out" 2>"$root/err" &
app=$!
for _ in $(seq 200); do [[ -s $db ]] && break; sleep 0.1; done
[[ -s $db ]] || fail "the page never loaded the database"
kill -TERM "$app"
wait "$app" || true
git -C "$HOME/shop" init -q -b main
sqlite3 "$db" "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p1', 'shop', '$HOME/shop', 1, 1)"

"$bin" >"$root/out" 2>"$root/err" &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Velquist' 2>/dev/null | head -n1) && [[ -n $window ]] && break
  sleep 0.2
done
[[ -n $window ]] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"
convert -size 40x30 xc:red "$root/red.png"
"$owner" "$root/red.png" 120 >"$root/clip" &
clip=$!
for _ in $(seq 100); do grep -q owning "$root/clip" && break; sleep 0.1; done
grep -q owning "$root/clip" || fail "the clipboard owner never took the clipboard"

# The page may still be on its start-up screen or loading the project when the first clicks land,
# and nothing outside the page says when it is ready: the clicks (the nav's first project, then the
# prompt field at the bottom of its view) and the paste are repeated until the image is saved.
staged=$XDG_RUNTIME_DIR/velquist/attachments/prompt-s
file=
for _ in $(seq 30); do
  xdotool mousemove $((X + 40)) $((Y + 144)) click 1
  sleep 1
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 115)) click 1
  xdotool key ctrl+v
  for _ in $(seq 20); do
    file=$(compgen -G "$staged/*.png" | head -n1) && break
    sleep 0.1
  done
  [[ -n $file ]] && break
done
[[ -n $file ]] || fail "the pasted image was not saved (nothing in $staged)"
[[ $(identify -format '%wx%h' "$file") == 40x30 ]] || fail "the saved image is not the clipboard's: $(identify "$file")"
echo "window paste smoke: ok ($file)"
