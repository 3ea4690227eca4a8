#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh ci
bash scripts/test-env.sh ctest --test-dir build/ci --output-on-failure --parallel "$(nproc)" "$@"
