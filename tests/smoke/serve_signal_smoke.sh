#!/usr/bin/env bash
# Starts `velquist --serve` with a temporary home and ends it with each of SIGTERM, SIGINT and
# SIGHUP: the exit handler must run to its last line, and start-up must leave the database alone.
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

for sig in TERM INT HUP; do
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data VELQUIST_VAULT_PASSWORD=smoke
  mkdir -p "$HOME"
  "$bin" --serve >"$root/out" 2>"$root/err" &
  pid=$!
  for _ in $(seq 100); do [[ -s $root/out ]] && break; sleep 0.1; done
  line=$(head -n1 "$root/out")
  [[ $line =~ ^Velquist\ serving\ at\ http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]+)$ ]] || fail "first line: $line"

  kill -s "$sig" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running after SIG$sig"
  wait "$pid" || true
  for want in "[velquist] shutdown: cleaning up resources..." "[velquist] shutdown: dropped 0 PTY sessions" \
              "[velquist] shutdown: cleared 0 agent sessions" "[velquist] shutdown: hook temp files cleaned" \
              "[velquist] shutdown: complete"; do
    grep -qxF -- "$want" "$root/err" || fail "SIG$sig: missing line '$want'"
  done
  [[ $(tail -n1 "$root/err") == "[velquist] shutdown: complete" ]] || fail "SIG$sig: not the last line"
  [[ ! -e $XDG_CONFIG_HOME/com.velquist.app/velquist.db ]] || fail "start-up touched the database"
  rm -rf "$root"
  trap - EXIT
done
echo "serve-mode signal smoke: ok"
