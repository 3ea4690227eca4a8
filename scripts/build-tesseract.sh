#!/usr/bin/env bash
# Builds the text-recognition library the Linux program links: Debian's own Tesseract source package,
# the version of the installed libtesseract-dev, as a static library without the legacy (pre-LSTM)
# engine and without OpenMP, into a prefix cached outside the work tree and keyed by this recipe.
# Prints the prefix on standard output; progress goes to standard error. A finished prefix is reused.
#
# Why not Debian's libtesseract: it carries the legacy engine, which sets up its classifier's tables
# for every character of every loaded model even when only the LSTM recogniser runs (about 7 KB per
# character: some 150 MB for the chat list's five models); recognition is the same without it.
# OpenMP only spread one line's work over idle-spinning threads (no faster, several times the CPU).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${PEMBLE_TESSERACT_JOBS:-$(nproc)}"
say() { printf 'build-tesseract: %s\n' "$*" >&2; }

for tool in cmake ninja dpkg-source dpkg-query apt-get c++; do
  command -v "$tool" >/dev/null || { say "missing $tool (run scripts/install-deps.sh)"; exit 1; }
done
version="$(dpkg-query -W -f='${Version}' libtesseract-dev 2>/dev/null || true)"
[ -n "$version" ] || { say "libtesseract-dev is not installed (run scripts/install-deps.sh)"; exit 1; }

source "$root/scripts/lib/recipe_cache.sh"
recipe_hash="$( { cat "${BASH_SOURCE[0]}"; echo "$version"; c++ --version | head -1; } |
                recipe_cache_key)"
recipe_cache_open tesseract "$recipe_hash"

work="$cache/work-$recipe_hash"
apt_state="$cache/apt"
rm -rf "$work" "$prefix"
mkdir -p "$work/downloads" "$apt_state/lists/partial" "$apt_state/cache/archives/partial" \
         "$apt_state/parts"

# The machine's own apt entries as source entries, in a private apt state: the machine's apt set-up
# stays untouched.
: >"$apt_state/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >>"$apt_state/sources.list"
done
rm -f "$apt_state/parts/"*.sources
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -E 's/^Types:.*$/Types: deb-src/I' "$f" >"$apt_state/parts/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/parts"
          -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
          -o "Dir::State::status=$apt_state/status" -o APT::Sandbox::User=root)
: >"$apt_state/status"
say "reading the source package lists"
apt-get "${apt_opts[@]}" -q update >&2
say "fetching tesseract $version"
(cd "$work/downloads" && apt-get "${apt_opts[@]}" -q source --download-only "tesseract=$version" >&2)
dpkg-source --no-check -x "$(ls "$work/downloads"/*.dsc | head -1)" "$work/src" >/dev/null

say "building (static, no legacy engine, no OpenMP)"
cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DDISABLED_LEGACY_ENGINE=ON -DOPENMP_BUILD=OFF -DGRAPHICS_DISABLED=ON \
  -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF -DSW_BUILD=OFF -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON \
  -DENABLE_LTO=OFF -DINSTALL_CONFIGS=OFF >"$work/configure.log" 2>&1 ||
  { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target libtesseract --parallel "$jobs" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include/tesseract"
cp "$work/build"/libtesseract*.a "$prefix/lib/libtesseract.a"
cp "$work/src/include/tesseract/"*.h "$work/build/include/tesseract/"*.h "$prefix/include/tesseract/"
echo "tesseract $version" >"$prefix/version.txt"
recipe_cache_finish
rm -rf "$work"
say "done: $prefix"
echo "$prefix"
