#!/usr/bin/env bash
# Configures and builds Pemble with the given CMake preset (default: dev).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"
cd "$root"
# The front end first: the program serves app/frontend/dist, and the install rule packages it.
bash scripts/build-frontend.sh
# The Windows cross build takes its libraries from the cached prefix (built on first use).
if [ "$preset" = windows-cross ] && [ -z "${PEMBLE_WINDOWS_DEPS:-}" ]; then
  PEMBLE_WINDOWS_DEPS="$(bash scripts/windows/build-deps.sh)"
  export PEMBLE_WINDOWS_DEPS
fi
# The Linux program links a Tesseract built once per machine from Debian's source (see the script);
# the Windows builds take theirs from their own libraries, whatever the environment names.
tesseract_prefix=""
if [ "$preset" != windows-cross ] && [ "$preset" != windows ] && [ "$(uname -s)" = Linux ]; then
  tesseract_prefix="${PEMBLE_TESSERACT_PREFIX:-}"
  [ -n "$tesseract_prefix" ] || tesseract_prefix="$(bash scripts/build-tesseract.sh)"
fi
PEMBLE_TESSERACT_PREFIX="$tesseract_prefix" cmake --preset "$preset" \
  -DPEMBLE_TESSERACT_PREFIX="$tesseract_prefix" >/dev/null
# PEMBLE_BUILD_JOBS caps the compilers run at once (several builds sharing one machine).
cmake --build --preset "$preset" --parallel "${PEMBLE_BUILD_JOBS:-$(nproc)}"
# The Windows package: pemble.exe with the front end, the logo and the recognition models beside it,
# as a user unpacks it (the Windows program test runs this copy).
if [ "$preset" = windows-cross ]; then
  rm -rf build/windows-cross/package
  cmake --install build/windows-cross --prefix build/windows-cross/package >/dev/null
  # The installer a user runs, Pemble-Setup-<version>.exe, made from that package (the update
  # manifest's "windows" download).
  version="$(sed -n 's/^project(Pemble VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  makensis -V2 -WX -DVERSION="$version" -DPACKAGE="$root/build/windows-cross/package" \
    -DICON="$root/build/windows-cross/app/main/pemble.ico" \
    -DOUTFILE="$root/build/windows-cross/Pemble-Setup-$version.exe" scripts/windows/installer.nsi
fi
