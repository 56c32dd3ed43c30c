#!/usr/bin/env bash
# The namespace's side of the layout test (started by run-layout.sh inside a fresh network
# namespace): its loopback, a display, a window manager, WebKitWebDriver and the checks.
# Exit 77 with the reason in $QLM_LAYOUT_WORK/why when the namespace or the display is unusable.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$QLM_LAYOUT_WORK
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cannot() { echo "$*" >"$work/why"; exit 77; }

# The driver listens on this namespace's loopback, which starts down. Any other interface here
# would mean this is not the empty namespace it should be.
ip link set lo up 2>/dev/null || cannot "the namespace's loopback cannot be brought up"
others=$(ip -o link show | awk -F': ' '$2 != "lo" {print $2}')
if [ -n "$others" ]; then
  echo "FAIL: the namespace has interfaces besides loopback: $others" >&2
  exit 1
fi

# A fresh user: the program's data folder and the web view's storage land here.
home=$work/home
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GTK_A11Y=none

# The screen is the largest size checked, so the maximized window is exactly that size.
Xvfb -displayfd 5 -screen 0 1600x900x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 150); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || cannot "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

port=4444
WebKitWebDriver --port=$port --host=local >"$work/webdriver.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done

export QLM_LAYOUT_WEBDRIVER=http://127.0.0.1:$port
node "$here/layout.mjs"
