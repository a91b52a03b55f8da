#!/usr/bin/env bash
# Runs the C++ tests (ctest), the layering and format checks, the front-end unit tests and the
# browser tests, then prints one summary line: "N passed, N failed".
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
passed=0
failed=0

log=$(mktemp)
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) 2>&1 | tee "$log"
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
if [[ -n $line ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
else
  echo "[test] ctest produced no summary"
  failed=$((failed + 1))
fi

# Source checks, one pass or failure each: includes follow the layering, files follow .clang-format,
# front-end imports follow theirs (and the import check passes its own test).
if node --test "$root/scripts/check-imports.test.mjs" >/dev/null 2>&1; then
  passed=$((passed + 1))
else
  echo "[test] scripts/check-imports.test.mjs failed"
  failed=$((failed + 1))
fi
for check in check-layers check-format check-imports; do
  if "$root/scripts/$check.sh"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
# The front end's lint and layout, one each.
for check in eslint prettier; do
  if "$root/scripts/check-frontend.sh" "$check"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

# Front-end and browser suites report their own counts through scripts/js-tests.sh.
if [[ -x "$root/scripts/js-tests.sh" ]]; then
  jslog=$(mktemp)
  "$root/scripts/js-tests.sh" "$build" 2>&1 | tee "$jslog"
  counts=$(grep -E '^js-counts: ' "$jslog" | tail -n1)
  rm -f "$jslog"
  if [[ -n $counts ]]; then
    read -r _ p f <<<"$counts"
    passed=$((passed + p))
    failed=$((failed + f))
  else
    echo "[test] front-end suites produced no counts"
    failed=$((failed + 1))
  fi
fi

rm -f "$log"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
