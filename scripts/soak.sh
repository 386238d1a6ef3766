#!/usr/bin/env bash
# Ten runs of 10,000 lookups in one process against a local service: prints
# the resident size after each and fails if the last exceeds the first by
# more than 10%. With BUILD_DIR=build-asan the same runs are leak-checked by
# LeakSanitizer at exit. Not part of CI (minutes of work).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
cmake --build "$dir" --parallel --target soak_runs
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  "$dir/tests/soak_runs" "${@:-10}"
