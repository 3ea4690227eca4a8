#!/usr/bin/env bash
# Drives the shipped program from outside with Debian's wrk: starts `pemble --headless` on its own
# data directory (a fresh HOME), stores 50 targets through the API (and, with --key, an OpenAI key,
# which goes into the Secret Service; with --missing-key also, but the program is then started again
# on a database whose key the Secret Service no longer has), then runs GET /api/state and POST
# /api/targets at 1, 8 and 64 keep-alive connections and prints one table row each.
#
#   scripts/isolated.sh bash scripts/test-env.sh bash bench/api/api_wrk.sh build/ci/app/main/pemble [--key|--missing-key] [SECONDS]
#
# Run it inside a private network namespace (port 8891) with a Secret Service (scripts/test-env.sh).
set -euo pipefail
program="$(realpath "$1")"
shift
key=0
seconds=5
for arg in "$@"; do
  case "$arg" in
    --key) key=1 ;;
    --missing-key) key=2 ;;
    *) seconds="$arg" ;;
  esac
done
here="$(cd "$(dirname "$0")" && pwd)"
base="http://127.0.0.1:8891"

home="$(mktemp -d -t pemble-wrk.XXXXXX)"
export HOME="$home"
pid=""
start_program() {
  "$program" --headless >>"$home/program.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "$base/api/health" && break
    sleep 0.05
  done
}
stop_program() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap 'stop_program; rm -rf "$home"' EXIT
start_program

headers=(-H "Host: 127.0.0.1:8891")
# The API's access token, where the program keeps one.
token_file="$HOME/.pemble/api-token"
for _ in $(seq 1 20); do [ -s "$token_file" ] && break; sleep 0.05; done
if [ -s "$token_file" ]; then headers+=(-H "Authorization: Bearer $(cat "$token_file")"); fi

api() {  # METHOD PATH [BODY]
  curl -s -f -o /dev/null "${headers[@]}" -H "Content-Type: application/json" -X "$1" "$base$2" \
    ${3:+-d "$3"}
}

personas="$(curl -s "${headers[@]}" "$base/api/state" | python3 -c \
  'import json,sys; print(" ".join(p["id"]+","+p["ageGroup"]+","+p["gender"] for p in json.load(sys.stdin)["basePersonas"]))')"
read -ra persona_list <<<"$personas"
for i in $(seq 0 49); do
  IFS=, read -r id age gender <<<"${persona_list[$((i % ${#persona_list[@]}))]}"
  replying=false
  [ $((i % 2)) = 0 ] && replying=true
  api POST /api/targets "{\"name\":\"Target$i\",\"ageGroup\":\"$age\",\"gender\":\"$gender\",\"personaId\":\"$id\",\"personaSource\":\"base\",\"replyEnabled\":$replying}"
done
if [ "$key" != 0 ]; then
  api PUT /api/settings '{"aiProvider":"openai","openAiApiKey":"sk-bench-0123456789abcdef","checkIntervalSeconds":10,"replyDelayMinSeconds":15,"replyDelayMaxSeconds":45}'
fi
if [ "$key" = 2 ]; then
  # The column names a key the Secret Service does not have (deleted from the keyring, or filed
  # where this program cannot find it): every settings read finds no key.
  stop_program
  python3 - "$HOME/.pemble/pemble.sqlite3" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("UPDATE settings SET openai_api_key = 'pemble-secret:secret-service:gone-from-the-keyring'")
PY
  start_program
  headers=(-H "Host: 127.0.0.1:8891" -H "Authorization: Bearer $(cat "$token_file")")
fi
bytes="$(curl -s "${headers[@]}" "$base/api/state" | wc -c)"
set_key="$(curl -s "${headers[@]}" "$base/api/state" | python3 -c 'import json,sys; print(json.load(sys.stdin)["settings"]["openAiApiKeySet"])')"
echo "GET /api/state body: $bytes bytes; key saved: $(case $key in 0) echo no;; 1) echo yes;; 2) echo 'yes, missing from the keyring';; esac); key shown as set: $set_key"
echo
echo "| request | connections | requests/s | p50 ms | p95 ms | p99 ms | max ms | failed / requests |"
echo "|---|---|---|---|---|---|---|---|"
for mode in get post; do
  for connections in 1 8 64; do
    threads=$((connections < 8 ? connections : 8))
    row="$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "${headers[@]}" \
      -s "$here/api_wrk.lua" "$base/api/state" -- "$mode" "${persona_list[0]%%,*}" "C$connections" |
      grep '^ROW')"
    read -r _ rps p50 p95 p99 max failed total <<<"$row"
    name="GET /api/state"
    [ "$mode" = post ] && name="POST /api/targets"
    echo "| $name | $connections | $rps | $p50 | $p95 | $p99 | $max | $failed / $total |"
  done
done
