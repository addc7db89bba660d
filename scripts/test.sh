#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end tests, then the
# same suite built under ASan/UBSan, then the fuzz targets' corpora (replayed,
# then a short run each) under ASan/UBSan, then the Windows build's tests under
# wine. Each phase's time is printed as it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

phase() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s"
}

plain() {
  ZIB_BUILD_DIR=build scripts/build.sh -DZIB_TESTS=ON -DZIB_BENCH=ON
  (cd build && ctest --output-on-failure -j "$JOBS")
}

JOBS="$(nproc)"
phase "set-up" scripts/setup.sh
phase "the plain build and its tests" plain
phase "the ASan/UBSan build and its tests" scripts/asan.sh
phase "fuzzing" scripts/fuzz.sh
phase "the Windows build and its tests" scripts/windows.sh -j "$JOBS"
