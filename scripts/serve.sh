#!/usr/bin/env bash
# Sets up, builds in Release and serves the dashboard on your own history.
# Extra arguments go to zib (e.g. --port 9000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
ZIB_BUILD_DIR=build scripts/build.sh -DZIB_TESTS=OFF -DZIB_BENCH=OFF
exec build/cli/zib "$@"
