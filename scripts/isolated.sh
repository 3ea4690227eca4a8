#!/usr/bin/env bash
# Runs a command in a private network namespace with its own loopback (needs root or unprivileged user
# namespaces), so that the program's fixed port 8891 and the tests' ports never clash with another
# Pemble or test run on the same machine.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
exec unshare -rn bash -c 'ip link set lo up && exec "$@"' bash "$@"
