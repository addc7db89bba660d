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

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' packages, again whenever the lock file changed.
WEB=tests/web
cd "$(dirname "$0")/.."
if [ ! -d "$WEB/node_modules" ] || [ "$WEB/package-lock.json" -nt "$WEB/node_modules" ]; then
  echo "setup: installing the browser tests' npm packages"
  npm ci --prefix "$WEB" --no-audit --no-fund
  touch "$WEB/node_modules"
fi
