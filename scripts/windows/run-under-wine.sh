#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, as CTest's emulator for the windows-cross build:
#   run-under-wine.sh <program.exe> [arguments...]
# The Wine prefix is WINEPREFIX (the build sets one beside itself); it is made on first use under a
# lock, since wineboot takes half a minute then, and shared by the programs running at the same time.
# Exits with the program's status; 77 (skipped) without Wine.
set -euo pipefail
if ! command -v wine >/dev/null 2>&1; then echo "run-under-wine: wine is not installed, skipped"; exit 77; fi
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix to run in}"
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them, and they would ask on screen. No debugger
# either: a crash ends the program with its status instead of waiting in winedbg.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 8
  if [ ! -f "$WINEPREFIX/.made" ]; then
    echo "run-under-wine: creating the Wine prefix $WINEPREFIX (first use)" >&2
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.made"
  fi
) 8>"$WINEPREFIX.lock"

exec wine "$@"
