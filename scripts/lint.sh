#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy on the C++ files changed against main (committed,
# staged, unstaged or new); a changed header brings in the .cpp beside it. Any finding fails.
# Usage: lint.sh [build-dir] [base-branch]   (the build dir holds compile_commands.json)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
base=${2:-main}
jobs=${JOBS:-$(nproc)}
cd "$root" || exit 1

tidy=""
for candidate in clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16; do
  if command -v "$candidate" >/dev/null; then
    tidy=$candidate
    break
  fi
done
if [[ -z $tidy ]]; then
  echo "[lint] clang-tidy 16 or newer is needed (apt-get install clang-tidy-16)"
  exit 1
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "[lint] $build/compile_commands.json is missing: configure the build first"
  exit 1
fi

fork=$(git merge-base "$base" HEAD) || exit 1
declare -A seen=()
files=()
while IFS= read -r path; do
  [[ $path =~ ^(src|tests|bench|tools)/.*\.(cpp|h)$ ]] || continue
  [[ $path == *.h ]] && path=${path%.h}.cpp
  [[ -f $path && -z ${seen[$path]:-} ]] || continue
  seen[$path]=1
  files+=("$path")
done < <({ git diff --name-only --diff-filter=d "$fork"; git ls-files --others --exclude-standard; } | sort -u)

if ((${#files[@]} == 0)); then
  echo "[lint] no C++ file changed against $base"
  exit 0
fi
echo "[lint] $tidy on ${#files[@]} file(s) changed against $base"
# g++ 12's <expected> asks for the C++20 concepts level, which clang reports lower than it has.
printf '%s\0' "${files[@]}" |
  xargs -0 -n1 -P"$jobs" "$tidy" -p "$build" --quiet --warnings-as-errors='*' \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L 2>&1 |
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
status=${PIPESTATUS[1]}
if ((status != 0)); then
  echo "[lint] findings above"
  exit 1
fi
echo "[lint] clean"
