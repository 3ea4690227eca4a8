#!/usr/bin/env bash
# Starts `pemble --headless` on its own data directory (a fresh HOME) and runs
# pemble_api_connections_bench against it: IDLE + SLOW held connections, then fresh health probes and
# authorised requests for SECONDS.
#
#   scripts/isolated.sh bash scripts/test-env.sh bash bench/api/connections_bench.sh \
#       build/ci/app/main/pemble build/ci/bench/api/pemble_api_connections_bench [IDLE SLOW SECONDS]
#
# Run it inside a private network namespace (port 8891) with a Secret Service (scripts/test-env.sh).
set -euo pipefail
program="$(realpath "$1")"
bench="$(realpath "$2")"
shift 2
home="$(mktemp -d -t pemble-conns.XXXXXX)"
export HOME="$home"
"$program" --headless >"$home/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 1 200); do
  curl -s -o /dev/null http://127.0.0.1:8891/api/health && break
  sleep 0.05
done
token_file="$HOME/.pemble/api-token"
for _ in $(seq 1 20); do [ -s "$token_file" ] && break; sleep 0.05; done
echo "open-file limit of the program: $(awk '/Max open files/ {print $4 " soft, " $5 " hard"}' "/proc/$pid/limits")"
"$bench" 8891 "$token_file" "$@"
