#!/usr/bin/env bash
# Builds the web front end into app/frontend/dist, unless dist was built from the same sources (its
# stamp holds their hash). Installs its npm packages with `npm ci` only when node_modules was not
# installed from the current package-lock.json.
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
# Everything the build reads, by name and content.
sources_hash="$(find src public index.html package.json package-lock.json tsconfig.json vite.config.ts \
                  -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
built="dist/.sources.sha256"
if [ -f dist/index.html ] && [ -f "$built" ] && [ "$(cat "$built")" = "$sources_hash" ]; then
  exit 0
fi
npm run --silent build
echo "$sources_hash" >"$built"
