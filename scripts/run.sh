#!/usr/bin/env bash
# Installs what running Pemble needs, builds the program and the front end (the front end only when
# its sources changed) and runs it. Arguments are passed to the program. The tests, benchmarks and
# their packages are left to scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh --run
bash scripts/build.sh app
exec "$root/build/app/app/main/pemble" "$@"
