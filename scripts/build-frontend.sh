#!/usr/bin/env bash
# Builds the web front end into app/frontend/dist. Installs its npm packages with `npm ci` only when
# node_modules was not installed from the current package-lock.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/app/frontend"
if ! command -v npm >/dev/null 2>&1; then
  echo "build-frontend: npm is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi
lock_hash="$(sha256sum package-lock.json | cut -d' ' -f1)"
stamp="node_modules/.package-lock.sha256"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >"$stamp"
fi
npm run --silent build
