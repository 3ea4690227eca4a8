#!/usr/bin/env bash
# Runs the Win32 facility tests under Wine on the current X display.
#   run-wine-tests.sh <build dir of the mingw project> [gtest arguments...]
#   run-wine-tests.sh <build dir of the mingw project> --run <program> [arguments...]
# The second form runs a Linux program that starts Wine programs itself, with the same Wine prefix and
# PEMBLE_WIN32_BUILD_DIR naming the build directory.
# The Wine prefix lives beside the build and is made on first use (wineboot takes a while then); the
# Wine server started here is ended again afterwards. Exits 77 (skipped) without a display or Wine.
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
if [ -z "${DISPLAY:-}" ]; then echo "wine tests: no DISPLAY, skipped"; exit 77; fi
if ! command -v wine >/dev/null 2>&1; then echo "wine tests: wine is not installed, skipped"; exit 77; fi
if [ ! -f "$build/pemble_win32_tests.exe" ]; then echo "wine tests: $build/pemble_win32_tests.exe not built"; exit 1; fi

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them, and they would ask on screen.
export WINEDLLOVERRIDES="mscoree,mshtml="

# One prefix, one user at a time.
exec 8>"$build/wineprefix.lock"
flock 8

cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine tests: creating the Wine prefix (first use)"
  rm -rf "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi

cd "$build"
if [ "${1:-}" = "--run" ]; then
  shift
  PEMBLE_WIN32_BUILD_DIR="$build" "$@"
else
  wine pemble_win32_tests.exe "$@"
fi
