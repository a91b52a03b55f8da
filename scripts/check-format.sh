#!/usr/bin/env bash
# Fails when a C++ file of src, tests, bench or tools differs from the repository's .clang-format
# layout (clang-format -i <file> mends it).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
if ! command -v clang-format >/dev/null; then
  echo "[format] clang-format is needed"
  exit 1
fi
mapfile -d '' files < <(find src tests bench tools -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "[format] files differ from .clang-format (run clang-format -i on them)"
  exit 1
fi
echo "[format] ${#files[@]} files follow .clang-format"
