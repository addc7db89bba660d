#!/usr/bin/env bash
# Installs what zib needs to build and test, when it is missing. Idempotent and
# non-interactive: Debian packages through apt-get, then the browser tests'
# npm packages (tests/web) through npm ci.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config git tzdata
  libsimdjson-dev nlohmann-json3-dev libcpp-httplib-dev
  libssl-dev libcurl4-openssl-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium openssl
)
# The browser tests run on Node.js; a machine that already has node and npm
# (from any source) keeps them.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

"$(dirname "$0")/install_missing.sh" setup "${PACKAGES[@]}"

# The browser tests' packages, again whenever the lock file changed.
WEB=tests/web
cd "$(dirname "$0")/.."
if [ ! -d "$WEB/node_modules" ] || [ "$WEB/package-lock.json" -nt "$WEB/node_modules" ]; then
  echo "setup: installing the browser tests' npm packages"
  npm ci --prefix "$WEB" --no-audit --no-fund
  touch "$WEB/node_modules"
fi
