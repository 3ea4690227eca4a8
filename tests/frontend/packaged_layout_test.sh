#!/usr/bin/env bash
# The packaged layout: `cmake --install` puts the program beside resources/frontend and
# resources/logo.png, and the installed program serves the front end and its pictures from there.
#   packaged_layout_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d -t pemble-package.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out.txt" ] && cat "$work/out.txt" >&2; exit 1; }

cmake --install "$build" --prefix "$work/package" >/dev/null
for file in pemble resources/logo.png resources/frontend/index.html \
            resources/frontend/images/logo.png resources/frontend/images/personas/retired-plumber.jpg; do
  [ -e "$work/package/$file" ] || fail "the package has no $file"
done

mkdir -p "$work/home"
# Nothing leaves the machine: the remote services point at a closed loopback port.
HOME="$work/home" PATH=/usr/bin:/bin PEMBLE_UPDATE_URL= PEMBLE_REGION_LOOKUP_URL=http://127.0.0.1:9/ \
  PEMBLE_REMOTE_CATALOG_URL=http://127.0.0.1:9/ PEMBLE_REMOTE_METRICS_URL=http://127.0.0.1:9/ \
  "$work/package/pemble" --headless >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  curl -sf http://127.0.0.1:8891/api/health >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the installed program ended"
  sleep 0.1
done
page="$(curl -sf http://127.0.0.1:8891/)" || fail "no page at /"
grep -q '<div id="app">' <<<"$page" || fail "/ is not the front end's page"
script="$(grep -o '/assets/[^"]*\.js' <<<"$page" | head -1)"
curl -sf -o /dev/null "http://127.0.0.1:8891$script" || fail "the page's script $script is not served"
type="$(curl -sf -o /dev/null -w '%{content_type}' http://127.0.0.1:8891/images/personas/careful-retired-nurse.jpg)" \
  || fail "no persona picture"
[ "$type" = image/jpeg ] || fail "persona picture served as $type"
curl -sf -o /dev/null http://127.0.0.1:8891/images/logo.png || fail "no logo"
echo "1 passed, 0 failed"
