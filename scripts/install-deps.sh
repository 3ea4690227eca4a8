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
  # the link screen: the Public Suffix List (libpsl-dev, publicsuffix, below) and ICU's look-alike
  # letters
  libicu-dev
  tesseract-ocr tesseract-ocr-chi-tra tesseract-ocr-jpn tesseract-ocr-eng
  # the Traditional Han and Japanese script models: read the chat list's names beside the language
  # models
  tesseract-ocr-script-hant tesseract-ocr-script-jpan
  qt6-base-dev libsecret-1-dev libx11-dev libxtst-dev
  # phone numbers for the scam report, and the top-level domains that tell a host name from a sentence
  # (scam report and link screen)
  libphonenumber-dev libpsl-dev publicsuffix
  # tests and benchmarks (wrk drives the shipped program's API from outside: bench/api/api_wrk.sh);
  # clang with libFuzzer and the sanitizer runtimes for the fuzz targets
  googletest libgtest-dev libgmock-dev libbenchmark-dev wrk clang libclang-rt-14-dev
  # desktop test rig: X server, window manager, fonts, secret service, Win32 layer
  xvfb xauth openbox x11-utils fonts-noto-cjk libxft-dev dbus dbus-x11 gnome-keyring libglib2.0-bin
  imagemagick wine wine64 g++-mingw-w64-x86-64-posix
  # cross-building the Windows program's libraries from source (scripts/windows/build-deps.sh): SQLite
  # generates its amalgamation with tclsh; dpkg-dev unpacks the source packages
  tcl dpkg-dev
  # renders the chat-list images of the recognition tests and benchmarks (scripts/render_chatlists.py)
  python3-pil
  # browser for the front end's tests
  chromium chromium-driver
  # node for the front end
  nodejs npm
)

# One query for the whole list keeps the already-installed case fast.
declare -A installed=()
while read -r status name; do
  [[ "$status" == ii ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

# Node.js and npm may come from elsewhere than Debian (the machine image ships its own).
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

report_node() {
  echo "install-deps: Node.js $(node --version) and npm $(npm --version) at $(command -v node)"
}

if [ ${#missing[@]} -eq 0 ]; then
  report_node
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages need root; run this script as root or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
report_node
