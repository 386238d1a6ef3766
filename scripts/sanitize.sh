#!/usr/bin/env bash
# Builds the tests with sanitizers in a tree of their own and runs them there.
#   bash scripts/sanitize.sh address,undefined    # build-asan, every test
#   bash scripts/sanitize.sh thread -L threads    # build-tsan, the suites labelled threads
# Arguments after the first go to ctest (-R PATTERN, -L LABEL, ...).
# Findings fail the run; the options live in tests/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=${1:?which sanitizers, e.g. address,undefined or thread}
shift
case "$sanitize" in
  thread) dir=${BUILD_DIR:-build-tsan} ;;
  *) dir=${BUILD_DIR:-build-asan} ;;
esac
# Debug compiles fastest; the benchmarks are not needed here.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOMVELA_SANITIZE="$sanitize" \
  -DDOMVELA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel
ctest --test-dir "$dir" --output-on-failure --timeout 1200 "$@"
