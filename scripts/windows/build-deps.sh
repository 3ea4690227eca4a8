#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program with mingw-w64 (POSIX threads) from Debian's source
# packages, as static libraries, into a prefix cached outside the work tree and keyed by a hash of this
# recipe: only the first run on a machine pays for it. Prints the prefix on standard output; progress
# goes to standard error. Idempotent: a finished prefix is reused, an interrupted one resumes at the
# package that did not finish.
#
#   bash scripts/windows/build-deps.sh            # builds (or reuses) and prints the prefix
#   PEMBLE_WINDOWS_DEPS_JOBS=2 bash ...           # limits the parallel jobs (default: all cores)
#
# Sources come from the archive this machine's apt already uses: its entries are mirrored as deb-src
# entries into a private apt state under the cache, so the machine's own apt set-up stays untouched.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
toolchain="$root/cmake/mingw-w64-posix.cmake"
host=x86_64-w64-mingw32
jobs="${PEMBLE_WINDOWS_DEPS_JOBS:-$(nproc)}"

# The source packages, in build order.
packages=(zlib libpng1.6 sqlite3 sqlitecpp pcre2 utf8proc curl leptonlib tesseract googletest
          nlohmann-json3 cpp-httplib icu libpsl abseil protobuf libphonenumber)

say() { printf 'build-deps: %s\n' "$*" >&2; }

for tool in "$host-gcc-posix" "$host-g++-posix" cmake ninja dpkg-source tclsh python3 make protoc; do
  command -v "$tool" >/dev/null || { say "missing $tool (run scripts/install-deps.sh)"; exit 1; }
done

source "$root/scripts/lib/recipe_cache.sh"
recipe_hash="$( { cat "${BASH_SOURCE[0]}" "$toolchain"; "$host-g++-posix" --version | head -1; protoc --version; } |
                recipe_cache_key)"
recipe_cache_open windows-deps "$recipe_hash"

started=$(date +%s)
work="$cache/work-$recipe_hash"
apt_state="$cache/apt"
mkdir -p "$prefix/.stamps" "$work" "$apt_state/lists/partial" "$apt_state/cache/archives/partial"

# --- Sources -----------------------------------------------------------------------------------------

# Every enabled "deb" entry of the machine's apt sources (one-line and deb822), as a "deb-src" line.
mirror_sources_as_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(  n, m, i, j, u, s, opt) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
          n = split(uris, u, " "); m = split(suites, s, " ")
          opt = signed != "" ? "[signed-by=" signed "] " : ""
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print "deb-src " opt u[i] " " s[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
        if (key == "types") types = $0
        else if (key == "uris") uris = $0
        else if (key == "suites") suites = $0
        else if (key == "components") comps = $0
        else if (key == "signed-by") signed = $0
        else if (key == "enabled") enabled = tolower($0)
      }
      END { flush() }' "$f"
  done
}

apt_opts=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/none"
          -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
          -o "Dir::State::status=$apt_state/status" -o APT::Sandbox::User=root)

prepare_apt() {
  [ -f "$apt_state/.updated" ] && return
  mirror_sources_as_deb_src >"$apt_state/sources.list"
  if ! [ -s "$apt_state/sources.list" ]; then
    say "no apt source entries found under /etc/apt"
    exit 1
  fi
  : >"$apt_state/status"
  say "reading the source package lists"
  apt-get "${apt_opts[@]}" -q update >&2
  touch "$apt_state/.updated"
}

# Downloads a source package and unpacks it with Debian's patches applied; prints the source folder.
# A mirror can list a version whose files it does not (yet) serve: versions are tried newest first.
fetch_source() {
  local package="$1" downloads="$work/downloads/$1" version
  mkdir -p "$downloads"
  if ! compgen -G "$downloads/*.dsc" >/dev/null; then
    prepare_apt
    local versions
    versions="$(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -u |
                sort -r -V)"
    local fetched=""
    for version in $versions; do
      if (cd "$downloads" && apt-get "${apt_opts[@]}" -q source --download-only "$package=$version" \
            >/dev/null 2>&1); then
        fetched="$version"
        break
      fi
      rm -f "$downloads"/*
    done
    [ -n "$fetched" ] || { say "could not download the source of $package"; exit 1; }
    echo "$package $fetched" >>"$prefix/versions.txt"
  fi
  local dsc
  dsc="$(ls "$downloads"/*.dsc | head -1)"
  rm -rf "$work/src/$package"
  mkdir -p "$work/src"
  dpkg-source --no-check -x "$dsc" "$work/src/$package" >/dev/null
  echo "$work/src/$package"
}

# --- Builds ------------------------------------------------------------------------------------------

cmake_build() {  # cmake_build NAME SOURCE_DIR [cmake options...]
  local name="$1" source="$2"
  shift 2
  local build="$work/build/$name"
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPEMBLE_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$work/$name.configure.log" 2>&1 ||
    { tail -40 "$work/$name.configure.log" >&2; return 1; }
  cmake --build "$build" --parallel "$jobs" >"$work/$name.build.log" 2>&1 ||
    { tail -40 "$work/$name.build.log" >&2; return 1; }
  cmake --install "$build" >/dev/null
}

# zlib's Debian source has no Windows resource file, so only its static library is built and installed.
build_zlib() {
  local src; src="$(fetch_source zlib)"
  local build="$work/build/zlib"
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >"$work/zlib.configure.log" 2>&1 || { tail -40 "$work/zlib.configure.log" >&2; return 1; }
  cmake --build "$build" --target zlibstatic --parallel "$jobs" >"$work/zlib.build.log" 2>&1 ||
    { tail -40 "$work/zlib.build.log" >&2; return 1; }
  cp "$build/libzlibstatic.a" "$prefix/lib/libz.a"
  cp "$src/zlib.h" "$build/zconf.h" "$prefix/include/"
  local version; version="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF2
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF2
}

build_libpng1.6() {
  local src; src="$(fetch_source libpng1.6)"
  cmake_build libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

# SQLite's amalgamation is generated by its own build on this machine (it needs tclsh), then compiled
# for Windows.
build_sqlite3() {
  local src; src="$(fetch_source sqlite3)"
  local build="$work/build/sqlite3"
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --disable-tcl >"$work/sqlite3.configure.log" 2>&1 &&
     make sqlite3.c >"$work/sqlite3.build.log" 2>&1) || { tail -40 "$work/sqlite3.build.log" >&2; return 1; }
  local defines=(-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1
                 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_WIN32_MALLOC)
  "$host-gcc-posix" -O2 "${defines[@]}" -c "$build/sqlite3.c" -o "$build/sqlite3.o"
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$build/sqlite3.o"
  cp "$build/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/" 2>/dev/null ||
    cp "$build/sqlite3.h" "$prefix/include/"
  local version; version="$(cat "$src/VERSION")"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

build_sqlitecpp() {
  local src; src="$(fetch_source sqlitecpp)"
  cmake_build sqlitecpp "$src" -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF \
    -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF -DSQLITECPP_BUILD_TESTS=OFF \
    -DSQLITECPP_USE_STACK_PROTECTION=OFF -DSQLite3_INCLUDE_DIR="$prefix/include" \
    -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a"
}

build_pcre2() {
  local src; src="$(fetch_source pcre2)"
  cmake_build pcre2 "$src" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  # A static library: its users must not import the functions from a DLL.
  sed -i 's|^Cflags: .*|& -DPCRE2_STATIC|' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}

build_utf8proc() {
  local src; src="$(fetch_source utf8proc)"
  cmake_build utf8proc "$src" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  # A static library: its users must not import the functions from a DLL.
  sed -i 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$prefix/lib/pkgconfig/libutf8proc.pc"
}

# libcurl with Windows' own TLS (Schannel), so the program needs no OpenSSL.
build_curl() {
  local src; src="$(fetch_source curl)"
  cmake_build curl "$src" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DBUILD_CURL_EXE=OFF -DENABLE_UNICODE=ON \
    -DCURL_STATIC_CRT=OFF -DENABLE_MANUAL=OFF
  sed -i 's|^Cflags: .*|& -DCURL_STATICLIB|' "$prefix/lib/pkgconfig/libcurl.pc"
}

build_leptonlib() {
  local src; src="$(fetch_source leptonlib)"
  cmake_build leptonica "$src" -DSW_BUILD=OFF -DBUILD_PROG=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DPNG_LIBRARY="$prefix/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include"
  sed -i 's|^Libs.private:.*|Libs.private: -lpng16 -lz|' "$prefix/lib/pkgconfig/lept.pc"
}

build_tesseract() {
  local src; src="$(fetch_source tesseract)"
  # Tesseract links "Ws2_32", as spelled on Windows' case-blind file system; mingw-w64 has libws2_32.a.
  sed -i 's/\bWs2_32\b/ws2_32/g' "$src/CMakeLists.txt"
  # Without the legacy engine, which the program never uses (it runs the LSTM recogniser only): it
  # builds classifier tables for every character of every loaded model, some 160 MB of peak memory.
  cmake_build tesseract "$src" -DSW_BUILD=OFF -DOPENMP_BUILD=OFF -DGRAPHICS_DISABLED=ON \
    -DDISABLED_LEGACY_ENGINE=ON \
    -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON \
    -DINSTALL_CONFIGS=OFF -DENABLE_LTO=OFF -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    -DLeptonica_DIR="$prefix/lib/cmake/leptonica"
  sed -i 's|^Libs.private:.*|Libs.private: -lws2_32|' "$prefix/lib/pkgconfig/tesseract.pc"
}

build_googletest() {
  local src; src="$(fetch_source googletest)"
  cmake_build googletest "$src" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

# Header-only libraries, installed as they are.
build_nlohmann-json3() {
  local src; src="$(fetch_source nlohmann-json3)"
  cmake_build nlohmann-json "$src" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_cpp-httplib() {
  local src; src="$(fetch_source cpp-httplib)"
  cp "$src/httplib.h" "$prefix/include/httplib.h"
  local version
  version="$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ header-only HTTP/HTTPS server and client library
Version: $version
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
EOF
}

# ICU (the link screen's look-alike letters): its data and code generators run on this machine, so a
# native build of them comes first; the Windows build then uses them. Data linked in statically.
build_icu() {
  local src; src="$(fetch_source icu)"
  local native="$work/build/icu-native" cross="$work/build/icu"
  local features=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
  rm -rf "$native" "$cross"
  mkdir -p "$native" "$cross"
  (cd "$native" && "$src/source/configure" "${features[@]}" >"$work/icu-native.log" 2>&1 &&
     make -j"$jobs" >>"$work/icu-native.log" 2>&1) || { tail -40 "$work/icu-native.log" >&2; return 1; }
  (cd "$cross" && CC="$host-gcc-posix" CXX="$host-g++-posix" CPPFLAGS=-DU_STATIC_IMPLEMENTATION \
     "$src/source/configure" --host="$host" --with-cross-build="$native" --prefix="$prefix" \
       --enable-static --disable-shared --disable-tools --with-data-packaging=static "${features[@]}" \
       >"$work/icu.log" 2>&1 &&
     make -j"$jobs" >>"$work/icu.log" 2>&1) || { tail -40 "$work/icu.log" >&2; return 1; }
  # Its install step takes the static data library (lib/sicudt.a) for a DLL, installs a stub in its
  # place and fails copying it to bin/: the data library is copied here, and the pkg-config files
  # written here.
  (cd "$cross" && make -k install >>"$work/icu.log" 2>&1) || true
  cp "$cross/lib/sicudt.a" "$prefix/lib/libsicudt.a"
  local lib
  for lib in sicudt sicuuc sicuin; do
    [ -f "$prefix/lib/lib$lib.a" ] || { say "ICU did not install lib$lib.a"; tail -40 "$work/icu.log" >&2; return 1; }
  done
  local version; version="$(sed -n 's/^#define U_ICU_VERSION "\(.*\)"/\1/p' "$prefix/include/unicode/uvernum.h")"
  rm -f "$prefix/lib/pkgconfig"/icu-*.pc
  # Static libraries: their users must not import the functions from DLLs.
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: icu-uc' 'Description: International Components for Unicode: common and data libraries' \
    "Version: $version" 'Libs: -L${libdir} -lsicuuc -lsicudt' \
    'Cflags: -I${includedir} -DU_STATIC_IMPLEMENTATION' >"$prefix/lib/pkgconfig/icu-uc.pc"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: icu-i18n' 'Description: International Components for Unicode: internationalisation library' \
    "Version: $version" 'Requires: icu-uc' 'Libs: -L${libdir} -lsicuin' \
    'Cflags: -I${includedir} -DU_STATIC_IMPLEMENTATION' >"$prefix/lib/pkgconfig/icu-i18n.pc"
}

# libpsl with the Public Suffix List built in (Windows has no system copy of the list). Its two C files
# are compiled directly: the source package's build needs autotools or meson set up for cross builds.
build_libpsl() {
  local src; src="$(fetch_source libpsl)"
  local build="$work/build/libpsl" list=/usr/share/publicsuffix/public_suffix_list.dat
  [ -f "$list" ] || { say "missing $list (run scripts/install-deps.sh)"; return 1; }
  rm -rf "$build"
  mkdir -p "$build"
  python3 "$src/src/psl-make-dafsa" --output-format=cxx+ "$list" "$build/suffixes_dafsa.h" >&2
  local version major minor patch
  version="$(cat "$src/version.txt")"
  IFS=. read -r major minor patch <<<"$version"
  sed -e "s/@LIBPSL_VERSION@/$version/" -e "s/@LIBPSL_VERSION_MAJOR@/$major/" \
      -e "s/@LIBPSL_VERSION_MINOR@/$minor/" -e "s/@LIBPSL_VERSION_PATCH@/$patch/" \
      -e "s/@LIBPSL_VERSION_NUMBER@/$(printf '0x%02x%02x%02x' "$major" "$minor" "$patch")/" \
      "$src/include/libpsl.h.in" >"$prefix/include/libpsl.h"
  printf '#define ENABLE_BUILTIN 1\n#define PACKAGE_VERSION "%s"\n' "$version" >"$build/config.h"
  local file
  for file in psl lookup_string_in_fixed_set; do
    "$host-gcc-posix" -O2 -DHAVE_CONFIG_H -DBUILDING_PSL -DPSL_STATIC -I"$build" -I"$prefix/include" \
      -c "$src/src/$file.c" -o "$build/$file.o"
  done
  "$host-ar" rcs "$prefix/lib/libpsl.a" "$build/psl.o" "$build/lookup_string_in_fixed_set.o"
  cat >"$prefix/lib/pkgconfig/libpsl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libpsl
Description: Public Suffix List C library (list built in)
Version: $version
Libs: -L\${libdir} -lpsl -lws2_32
Cflags: -I\${includedir} -DPSL_STATIC
EOF
}

# Abseil, which libphonenumber's containers and string helpers come from. C++17 as Debian builds it
# (its options fix absl::string_view and friends as Abseil's own types, whatever the user's standard).
build_abseil() {
  local src; src="$(fetch_source abseil)"
  cmake_build abseil "$src" -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DABSL_BUILD_TESTING=OFF \
    -DABSL_ENABLE_INSTALL=ON
  # Its pkg-config files name Windows libraries bare ("dbghelp") and wrap -latomic in linker state
  # switches that CMake's pkg-config module moves apart: plain -l options instead.
  sed -i -E -e 's/-Wl,--push-state,--as-needed -latomic -Wl,--pop-state/-latomic/g' \
    -e 's/"(advapi32|bcrypt|dbghelp)"/-l\1/g' "$prefix"/lib/pkgconfig/absl_*.pc
}

# Protocol Buffers' lite runtime only: libphonenumber's messages are declared for it, and the message
# code is generated by this machine's protoc of the same version. The full runtime is not built.
build_protobuf() {
  local src; src="$(fetch_source protobuf)"
  local build="$work/build/protobuf"
  local version; version="$(protoc --version | sed 's/^libprotoc //')"
  local ours; ours="$(sed -n 's/^AC_INIT(\[Protocol Buffers\],\[\([^]]*\)\].*/\1/p' "$src/configure.ac")"
  if [ -n "$ours" ] && [ "$ours" != "$version" ]; then
    say "protoc $version does not match the protobuf source $ours"
    return 1
  fi
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DPEMBLE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
    >"$work/protobuf.configure.log" 2>&1 || { tail -40 "$work/protobuf.configure.log" >&2; return 1; }
  cmake --build "$build" --target libprotobuf-lite --parallel "$jobs" >"$work/protobuf.build.log" 2>&1 ||
    { tail -40 "$work/protobuf.build.log" >&2; return 1; }
  cp "$build/libprotobuf-lite.a" "$prefix/lib/"
  local header
  (cd "$src/src" && find google -name '*.h' -o -name '*.inc' | while read -r header; do
     mkdir -p "$prefix/include/$(dirname "$header")"
     cp "$header" "$prefix/include/$header"
   done)
  cat >"$prefix/lib/pkgconfig/protobuf-lite.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Protocol Buffers
Description: Google's Data Interchange Format (lite runtime)
Version: $version
Libs: -L\${libdir} -lprotobuf-lite
Cflags: -I\${includedir}
EOF
}

# libphonenumber (the scam report's phone numbers) with ICU's regular expressions, its metadata as the
# source package ships it, no geocoder. Its own build always adds a test library and needs Java, so the
# library's files (as its CMake list names them) are compiled here directly.
build_libphonenumber() {
  local src; src="$(fetch_source libphonenumber)"
  local cpp="$src/cpp" build="$work/build/libphonenumber"
  local dir="$cpp/src/phonenumbers"
  rm -rf "$build"
  mkdir -p "$build"
  protoc --cpp_out="$dir" --proto_path="$src/resources" "$src/resources/phonemetadata.proto" \
    "$src/resources/phonenumber.proto"
  local files=(asyoutypeformatter.cc base/strings/string_piece.cc default_logger.cc logger.cc
               phonemetadata.pb.cc phonenumber.cc phonenumber.pb.cc phonenumberutil.cc
               regex_based_matcher.cc regexp_cache.cc shortnumberinfo.cc string_byte_sink.cc
               stringutil.cc unicodestring.cc utf/unicodetext.cc utf/unilib.cc regexp_adapter_icu.cc
               phonenumbermatch.cc phonenumbermatcher.cc alternate_format.cc metadata.cc
               short_metadata.cc)
  # The same switches reach the library's users through its pkg-config file: its headers depend on them.
  local defines=(-DI18N_PHONENUMBERS_USE_ALTERNATE_FORMATS -DI18N_PHONENUMBERS_USE_ICU_REGEXP
                 -DI18N_PHONENUMBERS_USE_STDMUTEX)
  local compile=("$host-g++-posix" -O2 -std=c++17 "${defines[@]}" -DU_STATIC_IMPLEMENTATION
                 -I"$cpp/src" -I"$prefix/include")
  local file
  for file in "${files[@]}"; do
    printf '%s\0%s\0' "$dir/$file" "$build/${file//\//_}.o"
  done | xargs -0 -n 2 -P "$jobs" bash -c \
    'n=$#; exec "${@:1:n-2}" -c "${@:n-1:1}" -o "${@:n:1}"' _ "${compile[@]}" \
    >"$work/libphonenumber.build.log" 2>&1 || { tail -40 "$work/libphonenumber.build.log" >&2; return 1; }
  "$host-gcc-posix" -O2 -I"$cpp/src" -c "$dir/utf/rune.c" -o "$build/utf_rune.o"
  "$host-ar" rcs "$prefix/lib/libphonenumber.a" "$build"/*.o
  local header
  (cd "$cpp/src" && find phonenumbers -name '*.h' | while read -r header; do
     mkdir -p "$prefix/include/$(dirname "$header")"
     cp "$header" "$prefix/include/$header"
   done)
  local version; version="$(sed -n '1s/^libphonenumber (\([0-9.]*\).*/\1/p' "$src/debian/changelog")"
  cat >"$prefix/lib/pkgconfig/libphonenumber.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libphonenumber
Description: Parsing, formatting and matching of phone numbers
Version: $version
Requires: protobuf-lite icu-i18n icu-uc absl_node_hash_set absl_node_hash_map absl_flat_hash_set absl_flat_hash_map absl_strings
Libs: -L\${libdir} -lphonenumber
Cflags: -I\${includedir} ${defines[*]}
EOF
}

mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
for package in "${packages[@]}"; do
  [ -f "$prefix/.stamps/$package" ] && continue
  say "building $package"
  package_started=$(date +%s)
  "build_$package"
  echo "$package $(( $(date +%s) - package_started ))s" >>"$prefix/timings.txt"
  touch "$prefix/.stamps/$package"
done

echo "total $(( $(date +%s) - started ))s with $jobs jobs" >>"$prefix/timings.txt"
recipe_cache_finish
rm -rf "$work"
say "done in $(( $(date +%s) - started ))s: $prefix"
echo "$prefix"
