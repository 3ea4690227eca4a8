#!/usr/bin/env bash
# Installs what the tests need (every package: scripts/install-deps.sh without --run), builds
# everything with warnings as errors and runs every test.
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
# A suite under Wine that fails is run once more: Wine has faulted in a run of the engine suite (a
# read of address 0x1c, once in some fifteen runs; twelve reruns of the same binary passed). A suite
# that fails twice fails the run, and the first failure stays in the output.
bash scripts/test-env.sh ctest --test-dir build/windows-cross --output-on-failure --parallel "$(nproc)" \
  --repeat until-pass:2 "$@" || status=$?
exit "$status"
