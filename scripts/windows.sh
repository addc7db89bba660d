#!/usr/bin/env bash
# Cross-compiles zib for Windows with mingw-w64 and runs its Windows tests
# under wine. Installs what is missing (the cross compiler, wine, dpkg-dev),
# fetches the header libraries' Debian sources into the build tree, builds in
# build-win/ and runs ctest there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}

PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev xvfb)
scripts/install_missing.sh windows "${PACKAGES[@]}"

# simdjson and cpp-httplib as Debian source packages, through a source list
# of our own so that the machine's apt configuration stays as it was.
DEPS="$PWD/$BUILD_DIR/_deps"
if [ ! -f "$DEPS/simdjson/singleheader/simdjson.cpp" ] || [ ! -f "$DEPS/cpp-httplib/httplib.h" ]; then
  rm -rf "$DEPS" && mkdir -p "$DEPS/lists/partial"
  . /etc/os-release
  # The archive that the machine's own apt sources name for its release.
  ARCHIVE=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' |
            awk -v r="$VERSION_CODENAME" '$2 == r { print $1; exit }')
  if [ -z "$ARCHIVE" ]; then
    echo "windows: no apt source for ${VERSION_CODENAME} in this machine's apt configuration" >&2
    exit 1
  fi
  echo "deb-src ${ARCHIVE} ${VERSION_CODENAME} main" > "$DEPS/sources.list"
  APT=(-o "Dir::Etc::SourceList=$DEPS/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
       -o "Dir::State::Lists=$DEPS/lists" -o "APT::Sandbox::User=root")
  apt-get "${APT[@]}" update -qq
  (cd "$DEPS" && apt-get "${APT[@]}" source -qq simdjson cpp-httplib >/dev/null)
  mv "$DEPS"/simdjson-*/ "$DEPS/simdjson"
  mv "$DEPS"/cpp-httplib-*/ "$DEPS/cpp-httplib"
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DZIB_WIN_DEPS="$DEPS" >/dev/null
cmake --build "$BUILD_DIR"

export WINEPREFIX="${WINEPREFIX:-$(mktemp -d /tmp/zib-wine.XXXXXX)}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A virtual display from the start: a prefix booted without one gives its
# first windowed program a desktop that has no display driver.
DISPLAY_NUMBER=$(( 90 + RANDOM % 100 ))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=":$DISPLAY_NUMBER"
# One wine server for the whole run, rather than one start-up per test.
wineserver -p
trap 'wineserver -k 2>/dev/null || true; kill $XVFB 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 || true
# Wine has a taskbar with its notification area only on a desktop of its
# own: every program joins the one started here. No browser is opened.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1280x800 /f >/dev/null 2>&1
wine explorer /desktop=shell,1280x800 >/dev/null 2>&1 &
sleep 3
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winebrowser.exe=d"

(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300 "$@")

# zib.exe end to end, driven from the Linux build's test program.
E2E="${LINUX_BUILD_DIR:-build}/tests/wine_tray_e2e_test"
if [ ! -x "$E2E" ]; then
  echo "windows: $E2E is not built; the end-to-end tests of zib.exe did not run" >&2
  exit 1
fi
ZIB_WIN_EXE="$PWD/$BUILD_DIR/tray/zib.exe" "$E2E"
