#!/usr/bin/env bash
# Builds zib and every test under ThreadSanitizer (build-tsan/) and runs the
# whole suite; extra arguments go to ctest (e.g. -R server_test).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIB_BENCH=OFF \
  -DZIB_SANITIZE=thread >/dev/null
cmake --build build-tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
(cd build-tsan && ctest --output-on-failure -j "$(nproc)" "$@")
