# Sourced by the window smoke scripts: start_xvfb WIDTHxHEIGHT starts a private Xvfb, sets $xvfb to
# its pid and exports DISPLAY once the server says it accepts clients. On a loaded machine Xvfb can
# take many seconds to get there; it is waited for as long as it runs, up to a minute.
start_xvfb() {
  exec 3<> "$root/displayfd"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  local display=
  for _ in $(seq 600); do
    display=$(head -n1 "$root/displayfd")
    [[ -n $display ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $display ]]; then
    echo "FAIL: Xvfb gave no display" >&2
    exit 1
  fi
  export DISPLAY=:$display
}

# end_smoke PID...: the cleanup of a smoke script. Ends the processes and waits for those that are
# this shell's children (the app still writes its home, and its web process its shader cache, while
# they shut down), then removes $root; a removal that still races a leaving process never decides
# the test.
end_smoke() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$root" 2>/dev/null || { sleep 1 && rm -rf "$root" 2>/dev/null; } || true
}
