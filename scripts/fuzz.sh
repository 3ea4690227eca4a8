#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz), built with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own.
#
#   scripts/fuzz.sh build                        configure and build every target
#   scripts/fuzz.sh run NAME [SECONDS] [FLAGS]   run one target for SECONDS (default 30) from its
#                                                seeds in tests/fixtures/fuzz/NAME; extra libFuzzer
#                                                flags follow (for example -runs=100000)
#
# A run fails on a crash, a sanitizer report, a leak or an input that takes longer than 10 s; the
# input that did it is kept under the build directory's artifacts/NAME/ (add it to the seeds once it
# is fixed). New inputs found during a run go to a temporary corpus, never into the repository.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PEMBLE_FUZZ_BUILD_DIR:-$root/build/fuzz}"
command="${1:-}"

case "$command" in
  build)
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DPEMBLE_FUZZ=ON -DPEMBLE_WITH_QT=OFF -DPEMBLE_BUILD_BENCH=OFF -DPEMBLE_WERROR=OFF >/dev/null
    cmake --build "$build" --target pemble_fuzz_targets --parallel "${PEMBLE_FUZZ_JOBS:-$(getconf _NPROCESSORS_ONLN)}"
    ;;
  run)
    name="${2:?usage: fuzz.sh run NAME [SECONDS] [FLAGS...]}"
    seconds="${3:-30}"
    shift $(($# < 3 ? $# : 3))
    target="$build/tests/fuzz/pemble_fuzz_$name"
    seeds="$root/tests/fixtures/fuzz/$name"
    [ -x "$target" ] || { echo "fuzz.sh: $target is not built; run 'fuzz.sh build' first" >&2; exit 1; }
    [ -d "$seeds" ] || { echo "fuzz.sh: no seeds in $seeds" >&2; exit 1; }
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    artifacts="$build/artifacts/$name"
    mkdir -p "$artifacts"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "$seeds"
    ;;
  *)
    echo "usage: fuzz.sh build | fuzz.sh run NAME [SECONDS] [FLAGS...]" >&2
    exit 2
    ;;
esac
