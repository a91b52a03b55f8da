#!/usr/bin/env bash
# Copies out of a shell terminal of the window as a user does: a drag across a line of output, then
# Ctrl+Shift+C; the X clipboard must then offer that line as plain text (not only WebKit's private
# entry), PRIMARY must hold it, and a middle click must paste it back into the terminal.
# Exit 77 = skipped (no Xvfb, xdotool or xclip here).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
bin=$1
shots=${2:-}
command -v Xvfb >/dev/null || { echo "no Xvfb"; exit 77; }
command -v xdotool >/dev/null || { echo "no xdotool"; exit 77; }
command -v xclip >/dev/null || { echo "no xclip"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  [[ -n $shots ]] && import -window root "$shots/window-copy-failure.png" 2>/dev/null
  [[ -f ${root:-}/err ]] && tail -n 30 "$root/err" >&2
  exit 1
}

root=$(mktemp -d)
cleanup() { end_smoke ${app:-} ${xvfb:-}; }
trap cleanup EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/run VELQUIST_VAULT_PASSWORD=smoke
mkdir -p "$HOME/shop" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/com.velquist.app"
chmod 700 "$XDG_RUNTIME_DIR"

start_xvfb 1400x900

# A first run makes the database; the project is added while the app is down, and the "new" button
# is set to open a shell on the project's own folder.
db=$XDG_CONFIG_HOME/com.velquist.app/velquist.db
"$bin" >"$root/out" 2>"$root/err" &
app=$!
for _ in $(seq 200); do [[ -s $db ]] && break; sleep 0.1; done
[[ -s $db ]] || fail "the page never loaded the database"
kill -TERM "$app"
wait "$app" || true
git -C "$HOME/shop" init -q -b main
sqlite3 "$db" "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p1', 'shop', '$HOME/shop', 1, 1)"
printf '{"settings": {"lastNewPanelMode": "terminal", "defaultIsolationMode": "main"}}\n' \
  >"$XDG_DATA_HOME/com.velquist.app/settings.json"

"$bin" >"$root/out" 2>"$root/err" &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Velquist' 2>/dev/null | head -n1) && [[ -n $window ]] && break
  sleep 0.2
done
[[ -n $window ]] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"

# The shell runs as the app's child in the project's folder.
shell_open() {
  local pid
  for pid in $(pgrep -P "$app"); do
    [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == "$HOME/shop" ]] && return 0
  done
  return 1
}
# The page may still be starting when the first clicks land: the project (first in the nav) and
# the header's "+ Shell" are clicked until the shell runs.
for _ in $(seq 30); do
  xdotool mousemove $((X + 40)) $((Y + 144)) click 1
  sleep 1
  xdotool mousemove $((X + 878)) $((Y + 21)) click 1
  for _ in $(seq 20); do shell_open && break; sleep 0.2; done
  shell_open && break
done
shell_open || fail "no shell started"

# One line of output at the top of the terminal, then a drag across it and the copy keys. The
# first row of the terminal is at about y = 125 and its text starts at x = 252; repeated until the copy arrives (the shell may
# still be starting when the keys land).
want=velquist-copy-check
copied=
for _ in $(seq 15); do
  xdotool mousemove $((X + 700)) $((Y + 500)) click 1
  xdotool type --delay 60 'clear; echo velquist-copy-check'
  xdotool key Return
  sleep 1
  xdotool mousemove $((X + 254)) $((Y + 126)) mousedown 1
  for dx in 40 90 140 190 240; do xdotool mousemove $((X + 254 + dx)) $((Y + 127)); sleep 0.05; done
  xdotool mouseup 1
  xdotool key ctrl+shift+c
  for _ in $(seq 20); do
    copied=$(xclip -selection clipboard -o 2>/dev/null || true)
    [[ $copied == "$want" ]] && break
    sleep 0.1
  done
  [[ $copied == "$want" ]] && break
done
[[ -n $shots ]] && import -window root "$shots/window-copy-selected.png"
[[ $copied == "$want" ]] || fail "the clipboard holds '$copied', not the dragged line"
targets=$(xclip -selection clipboard -t TARGETS -o)
grep -qx UTF8_STRING <<<"$targets" || fail "the clipboard offers no plain text: $targets"
[[ $(xclip -selection primary -o 2>/dev/null) == "$want" ]] || fail "PRIMARY does not hold the selection"

# A middle click pastes the selection into the terminal: into a `cat` that writes a file here.
xdotool type --delay 60 "cat > '$root/pasted'"
xdotool key Return
sleep 0.5
xdotool mousemove $((X + 700)) $((Y + 500)) click 2
xdotool key Return ctrl+d
for _ in $(seq 50); do [[ -s $root/pasted ]] && break; sleep 0.1; done
[[ $(cat "$root/pasted" 2>/dev/null) == "$want" ]] || fail "a middle click pasted '$(cat "$root/pasted" 2>/dev/null)'"
echo "window copy smoke: ok"
