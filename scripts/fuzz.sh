#!/usr/bin/env bash
# Long fuzzing run of the agent stream parser, line pump and tool summaries, in a build of its
# own with AddressSanitizer and the undefined-behaviour checks that compile everywhere (the pointer
# checks break constant expressions of the tree under g++ 12). FUZZ_SECONDS sets the length (default 600).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,signed-integer-overflow,bounds,shift,integer-divide-by-zero,unreachable,return,bool,enum -fno-omit-frame-pointer -fno-sanitize-recover=all" \
  -DVELQUIST_WITH_FRONTEND=OFF -DVELQUIST_WITH_WINDOW=OFF -DVELQUIST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target velquist_agents_tests
VELQUIST_FUZZ_SECONDS=${FUZZ_SECONDS:-600} "$build/tests/velquist_agents_tests" --gtest_filter='StreamFuzz.*'
