#!/usr/bin/env bash
# Installs what Pemble needs, builds it and runs it. Arguments are passed to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh dev
exec "$root/build/dev/app/main/pemble" "$@"
