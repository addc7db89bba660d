#!/usr/bin/env bash
# Builds the analytics tests under ThreadSanitizer and runs the ones that build
# days on several threads at once.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIB_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --target analytics_test state_test server_test limits_test league_test
TZ=UTC TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build-tsan/tests/analytics_test --gtest_filter='*Concurrent*:*Growing*' --gtest_repeat=3
TZ=UTC TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/state_test --gtest_filter='*Thread*:*Concurrent*'
TZ=UTC TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/server_test
TZ=UTC TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/limits_test --gtest_filter='*Cache*:*Shim*'
TZ=UTC TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/league_test --gtest_filter='WebLogin*'
