#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh ci
# The Windows program and its tests, cross-built (its libraries are built once per machine and cached)
# and run under Wine (label windows).
bash scripts/build.sh windows-cross
status=0
bash scripts/test-env.sh ctest --test-dir build/ci --output-on-failure --parallel "$(nproc)" "$@" || status=$?
bash scripts/test-env.sh ctest --test-dir build/windows-cross --output-on-failure --parallel "$(nproc)" "$@" ||
  status=$?
exit "$status"
