#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end tests, then the
# same suite built under ASan/UBSan, then the fuzz targets' corpora (replayed,
# then a short run each) under ASan/UBSan, then the Windows build's tests under
# wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

JOBS="$(nproc)"
ZIB_BUILD_DIR=build scripts/build.sh -DZIB_TESTS=ON -DZIB_BENCH=ON
(cd build && ctest --output-on-failure -j "$JOBS")

scripts/asan.sh

scripts/fuzz.sh

scripts/windows.sh -j "$JOBS"
