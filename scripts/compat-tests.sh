#!/usr/bin/env bash
# Runs the compatibility suite (compat/tests/): the real agent CLIs pinned in compat/package-lock.json
# against local model stand-ins, through <build-dir>/velquist --serve. Installs the CLIs and the
# browser tests' packages first when they are missing or older than their locks.
# Usage: scripts/compat-tests.sh [build-dir] [counts-file]; the counts file gets one JSON line of
# totals ({"passed", "failed", "skipped"}) for scripts/js-tests.sh.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$PWD/$build
counts=${2:-}
binary=$build/velquist

export CI=${CI:-true}
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
export NO_COLOR=1
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false

say() { echo "[compat] $*"; }

if [[ ! -x $binary ]]; then
  say "$binary is missing; build it first"
  exit 1
fi
for dir in e2e compat; do
  if ! cmake -DVQ_STEP=ci -DVQ_NPM="$(command -v npm)" -DVQ_FRONTEND_DIR="$root/$dir" -P "$root/cmake/frontend.cmake"; then
    say "could not install the packages of $dir/"
    exit 1
  fi
done

reporters=(--test-reporter=tap --test-reporter-destination=stdout)
if [[ -n $counts ]]; then
  reporters+=(--test-reporter=../e2e/lib/count-reporter.mjs --test-reporter-destination="$counts")
else
  reporters=(--test-reporter=tap --test-reporter-destination=stdout)
fi
cd "$root/compat" && VELQUIST_BINARY=$binary exec timeout 1200 node --test --test-concurrency=1 \
  --test-timeout=900000 "${reporters[@]}" tests/
