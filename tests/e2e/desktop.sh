#!/usr/bin/env bash
# The end-to-end tests' desktop: an X server (Xvfb), the accessibility bus, a
# notification server (dunst), a tray host, and the loopback outside services;
# then the given command, with what it needs to find them in its environment;
# then everything stopped again. Run inside scripts/with-test-services.sh (the
# session bus, the sound server and the keyring are its).
#
#   tests/e2e/desktop.sh <command> [args…]
#
# The command gets DISPLAY, QUILLMERE_E2E_TOKEN_SERVER, QUILLMERE_E2E_ATTESTED_ENDPOINT,
# QUILLMERE_E2E_PUBLISHER_KEY and QUILLMERE_E2E_TRAY_LOG (the tray host's item lines).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${QUILLMERE_FAKE_SERVICES:?the fake services program (build/tests/quillmere-fake-services)}"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "desktop: no session bus; run inside scripts/with-test-services.sh" >&2
  exit 2
fi
work=$(mktemp -d /tmp/quillmere-desktop.XXXXXX)
pids=()

stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" >/dev/null 2>&1 || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT

wait_for_line() {  # file, text, seconds
  for _ in $(seq 1 $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "desktop: '$2' did not appear in $1" >&2
  cat "$1" >&2 || true
  return 1
}

# The X server: it names its display on the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for_line "$work/display" '[0-9]' 10
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

# The accessibility bus; clients find it through org.a11y.Bus on the session bus.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

# The notification server, started by us: the test bus starts nothing by itself.
dunst -config "$here/support/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)

# The tray host.
/usr/bin/python3 "$here/support/tray_host.py" >"$work/tray.log" 2>&1 &
pids+=($!)
wait_for_line "$work/tray.log" '^ready' 10
export QUILLMERE_E2E_TRAY_LOG="$work/tray.log"

# The outside services, on loopback.
"$QUILLMERE_FAKE_SERVICES" >"$work/services.log" 2>&1 &
pids+=($!)
wait_for_line "$work/services.log" '^ready' 20
QUILLMERE_E2E_TOKEN_SERVER=$(sed -n 's/^token-server //p' "$work/services.log")
QUILLMERE_E2E_ATTESTED_ENDPOINT=$(sed -n 's/^attested-endpoint //p' "$work/services.log")
QUILLMERE_E2E_PUBLISHER_KEY=$(sed -n 's/^publisher-key //p' "$work/services.log")
export QUILLMERE_E2E_TOKEN_SERVER QUILLMERE_E2E_ATTESTED_ENDPOINT QUILLMERE_E2E_PUBLISHER_KEY

set +e
"$@"
status=$?
set -e
exit $status
