#!/usr/bin/env bash
# Builds zib and every test under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs the whole suite; extra arguments go to ctest.
#
# The tree is built with clang, whose sanitised objects compile in about a third
# of g++'s time; the plain build stays on g++.
#
# The descriptor-limit tests run in the other builds only: with every
# descriptor taken, UBSan's check of a virtual call cannot open the pipe it
# reads memory through, and reports every such call as one on a bad object.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZIB_BENCH=OFF -DZIB_SANITIZE=address >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -E 'OutOfDescriptors' "$@")
