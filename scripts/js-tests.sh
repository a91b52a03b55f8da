#!/usr/bin/env bash
# Runs the front-end unit tests (Vitest, frontend/), the browser tests (node:test driving
# Debian's Chromium through playwright-core, e2e/) and the compatibility suite (the real agent
# CLIs, compat/) against <build-dir>/velquist --serve.
# Installs the npm dependencies first when they are missing or older than the lock file.
# Last line: "js-counts: <passed> <failed>", the sum of both suites; a suite that cannot run at
# all counts as one failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$PWD/$build
binary=$build/velquist

export CI=true
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
export NO_COLOR=1
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false

passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say() { echo "[js-tests] $*"; }

# Reads "passed failed" from a JSON file of totals; prints nothing when the file is unusable.
counts_of() {
  node -e '
    const fs = require("fs");
    try {
      const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8").trim().split("\n").pop());
      const p = r.numPassedTests ?? r.passed, f = r.numFailedTests ?? r.failed;
      if (Number.isInteger(p) && Number.isInteger(f)) console.log(p, f);
    } catch {}
  ' "$1"
}

# Adds a suite's counts; a suite without counts, or one that failed with none counted, is one failure.
tally() {
  local name=$1 status=$2 file=$3 counts p f
  counts=$(counts_of "$file")
  if [[ -z $counts ]]; then
    say "$name: no results (exit $status)"
    failed=$((failed + 1))
    return
  fi
  read -r p f <<<"$counts"
  if [[ $status -ne 0 && $f -eq 0 ]]; then
    say "$name: exited $status with no failed test counted"
    f=1
  fi
  say "$name: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
}

# npm ci under the same lock and stamp as the CMake build step.
install_deps() {
  cmake -DVQ_STEP=ci -DVQ_NPM="$(command -v npm)" -DVQ_FRONTEND_DIR="$1" -P "$root/cmake/frontend.cmake"
}

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  say "node and npm are needed"
  echo "js-counts: 0 2"
  exit 1
fi

# Front-end unit tests.
if install_deps "$root/frontend"; then
  # The command table as the build wrote it: the bridge contract test compares `api` with it.
  (cd "$root/frontend" && VELQUIST_COMMANDS_JSON=$build/commands.json timeout 1800 npx --no-install vitest run --pool=threads --maxWorkers=2 \
    --reporter=default --reporter=json --outputFile.json="$work/vitest.json")
  tally vitest $? "$work/vitest.json"
else
  say "vitest: could not install the front end's dependencies"
  failed=$((failed + 1))
fi

# Browser tests against the built program. The time limits only end a run that hangs: a slow
# first run on a loaded two-core machine may take minutes for one file.
if [[ ! -x $binary ]]; then
  say "e2e: $binary is missing; build it first"
  failed=$((failed + 1))
elif ! install_deps "$root/e2e"; then
  say "e2e: could not install the browser tests' dependencies"
  failed=$((failed + 1))
else
  # A failing test leaves a screenshot of each of its pages here (lib/browser.mjs); the folder
  # holds this run's only.
  shots=$root/e2e/artifacts/failures
  rm -rf "$shots"
  (cd "$root/e2e" && VELQUIST_BINARY=$binary timeout 3000 node --test --test-concurrency=1 --test-timeout=900000 \
    --test-reporter=tap --test-reporter-destination=stdout \
    --test-reporter=./lib/count-reporter.mjs --test-reporter-destination="$work/e2e.json" tests/)
  tally e2e $? "$work/e2e.json"
  if compgen -G "$shots/*.png" >/dev/null; then
    say "e2e: screenshots of the failing steps, in $shots:"
    for shot in "$shots"/*.png; do say "  ${shot##*/}"; done
  fi
fi

# The real agent CLIs against local model stand-ins, through the built program (compat/).
if [[ ! -x $binary ]]; then
  say "compat: $binary is missing; build it first"
  failed=$((failed + 1))
else
  "$root/scripts/compat-tests.sh" "$build" "$work/compat.json"
  tally compat $? "$work/compat.json"
fi

echo "js-counts: $passed $failed"
[[ $failed -eq 0 ]]
