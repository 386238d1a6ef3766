#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   bash fuzz/run.sh            # FUZZ_SECONDS (default 200) per target
#   bash fuzz/run.sh fuzz_cut   # one target
# fuzz_httpanswer serves each input as the whole answer to the real HTTP client
# over 127.0.0.1; its inputs may be longer, to reach libcurl's header line limit.
# fuzz_journal reads each input as a run's journal file and replays and exports it.
# Needs Debian's clang and libclang-rt-14-dev. New inputs go to
# build-fuzz/corpus/<target>; a crash is written to build-fuzz/artifacts/ and
# stops the run with a non-zero status. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-200}
dir=${BUILD_DIR:-build-fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_cut fuzz_charset fuzz_textimport fuzz_httpanswer fuzz_journal)

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --parallel --target "${targets[@]}"

mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target#fuzz_}
  mkdir -p "$dir/corpus/$target"
  max_len=65536
  [ "$target" != fuzz_httpanswer ] || max_len=131072
  echo "== $target: ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -dict=fuzz/fuzz.dict -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
      "$dir/corpus/$target" "$seeds"
done
