#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan/UBSan, replays their
# corpora and runs each for a short while ($ZIB_FUZZ_SECONDS, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${ZIB_FUZZ_SECONDS:-30}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DZIB_FUZZ=ON -DZIB_TESTS=OFF -DZIB_BENCH=OFF >/dev/null
TARGETS=(claude_line codex_line http_request invite_link settings_file statusline_input
  credentials codex_profile league_answer time_text)
cmake --build build-fuzz --target "${TARGETS[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TZ=UTC
for target in "${TARGETS[@]}"; do
  corpus="fuzz/corpus/$target"
  work="$(mktemp -d)"
  bin="build-fuzz/fuzz/fuzz_$target"
  echo "fuzz: replaying $corpus"
  "$bin" -runs=0 "$corpus" 2>&1 | tail -n 1
  echo "fuzz: running $target for ${SECONDS_EACH}s"
  "$bin" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    "$work" "$corpus" 2>&1 | tail -n 2
  rm -rf "$work"
done
echo "fuzz: all targets clean"
