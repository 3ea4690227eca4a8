#!/usr/bin/env bash
# Configures and builds Pemble with the given CMake preset (default: dev).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"
cd "$root"
# The front end first: the program serves app/frontend/dist, and the install rule packages it.
bash scripts/build-frontend.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
