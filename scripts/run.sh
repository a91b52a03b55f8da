#!/usr/bin/env bash
# Starts the app: a window when a display is there, otherwise serve mode (prints the URL line).
set -euo pipefail
build=${1:-build}
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && "$build/velquist" --has-window >/dev/null 2>&1; then
  exec "$build/velquist"
fi
exec "$build/velquist" --serve
