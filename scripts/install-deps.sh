#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Pemble needs.
# Idempotent and non-interactive; runs as root, or through sudo for a normal user.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev
  libpcre2-dev libutf8proc-dev libssl-dev libtesseract-dev libleptonica-dev
  tesseract-ocr tesseract-ocr-chi-tra tesseract-ocr-jpn tesseract-ocr-eng
  qt6-base-dev libsecret-1-dev libx11-dev libxtst-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # desktop test rig: X server, window manager, fonts, secret service, Win32 layer
  xvfb xauth openbox x11-utils fonts-noto-cjk dbus dbus-x11 gnome-keyring libglib2.0-bin
  imagemagick wine wine64 g++-mingw-w64-x86-64-posix
  # browser for the front end's tests
  chromium chromium-driver
  # node for the front end
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from elsewhere than Debian (the machine image ships its own).
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
