#!/usr/bin/env bash
# The lab's "pc" side of an end-to-end run (started by run-e2e.sh inside the namespace): a display
# of its own, a window manager, WebKitWebDriver on this namespace's loopback, and the scenarios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$QLM_E2E_WORK
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh user: the program's data folder, the web view's storage and the key file all land here.
export HOME=$QLM_E2E_HOME XDG_DATA_HOME=$QLM_E2E_HOME/.local/share XDG_CONFIG_HOME=$QLM_E2E_HOME/.config
export XDG_CACHE_HOME=$QLM_E2E_HOME/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No session bus: the program keeps its token key in a key file, and nothing autolaunches a bus.
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GTK_A11Y=none

Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 150); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

port=4444
WebKitWebDriver --port=$port --host=local >"$work/webdriver.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

export QLM_E2E_WEBDRIVER=http://127.0.0.1:$port
export QLM_E2E_WRAPPER=$here/app-wrapper.sh
node "$here/suite.mjs"
