#!/usr/bin/env bash
# Installs what zib needs to build and test, when it is missing. Idempotent and
# non-interactive: Debian packages through apt-get.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config git tzdata
  libsimdjson-dev nlohmann-json3-dev libcpp-httplib-dev
  libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
)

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
