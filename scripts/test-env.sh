#!/usr/bin/env bash
# Runs a command inside the desktop test rig: a private Xvfb display with an EWMH window manager
# (openbox) and a private D-Bus session with a Secret Service (gnome-keyring, its login keyring
# created and unlocked with a fixed test password). Everything it starts ends with the command.
set -euo pipefail

work="$(mktemp -d -t pemble-rig.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${DBUS_SESSION_BUS_PID:-}" ]; then kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
export DISPLAY="$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while the window manager is still starting up can stay unmanaged and unmapped: wait
# until it announces itself on the root window.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

# A private session bus with an unlocked keyring for the Secret Service. An empty password would
# create no login keyring, and storing into a missing default keyring waits for a prompt.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(dbus-launch --sh-syntax)"
export HOME_FOR_KEYRING="$work/home"
mkdir -p "$HOME_FOR_KEYRING"
(cd "$work" && HOME="$HOME_FOR_KEYRING" XDG_DATA_HOME="$HOME_FOR_KEYRING/.local/share" \
  bash -c 'printf "pemble-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; \
           gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1' ) || true

# Tesseract's OpenMP threads spin while they wait; with many recognition tests running at once they
# starve each other past the tests' time limits. One thread each reads the same text.
export OMP_THREAD_LIMIT="${OMP_THREAD_LIMIT:-1}"
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"

"$@"
