#!/usr/bin/env bash
# Starts `pemble --headless` on its own data directory (a fresh HOME; for a Windows build's pemble.exe,
# a fresh Wine prefix) and runs pemble_api_connections_bench against it: IDLE + SLOW held
# connections, then fresh health probes and authorised requests for SECONDS.
#
#   scripts/isolated.sh bash scripts/test-env.sh bash bench/api/connections_bench.sh \
#       build/ci/app/main/pemble build/ci/bench/api/pemble_api_connections_bench [IDLE SLOW SECONDS]
#   ... bash bench/api/connections_bench.sh build/windows-cross/package/pemble.exe \
#       build/ci/bench/api/pemble_api_connections_bench [IDLE SLOW SECONDS]
#
# Run it inside a private network namespace (port 8891) with a Secret Service and a display
# (scripts/test-env.sh).
set -euo pipefail
program="$(realpath "$1")"
bench="$(realpath "$2")"
shift 2
home="$(mktemp -d -t pemble-conns.XXXXXX)"
export HOME="$home"
if [[ "$program" == *.exe ]]; then
  export WINEPREFIX="$home/wineprefix" WINEARCH=win64 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  wineboot --init >/dev/null 2>&1
  wineserver -w
  for name in PEMBLE_REGION_LOOKUP_URL PEMBLE_UPDATE_URL PEMBLE_REMOTE_CATALOG_URL \
    PEMBLE_REMOTE_METRICS_URL PEMBLE_TOLVA_BASE_URL; do
    export "$name=http://127.0.0.1:9/unused"
  done
  wine "$program" --headless >"$home/program.log" 2>&1 &
  token_file="$WINEPREFIX/drive_c/users/$USER/AppData/Local/Pemble/api-token"
else
  "$program" --headless >"$home/program.log" 2>&1 &
  token_file="$HOME/.pemble/api-token"
fi
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -n "${WINEPREFIX:-}" ] && wineserver -k; rm -rf "$home"' EXIT
for _ in $(seq 1 1800); do
  curl -s -o /dev/null http://127.0.0.1:8891/api/health && break
  sleep 0.05
done
for _ in $(seq 1 100); do [ -s "$token_file" ] && break; sleep 0.05; done
if [ -r "/proc/$pid/limits" ] && [[ "$program" != *.exe ]]; then
  echo "open-file limit of the program: $(awk '/Max open files/ {print $4 " soft, " $5 " hard"}' "/proc/$pid/limits")"
fi
"$bench" 8891 "$token_file" "$@"
