#!/usr/bin/env bash
# The namespace's side of the layout test (started by run-layout.sh inside a fresh network
# namespace): its loopback, a display, a window manager, the device emulator, WebKitWebDriver and
# the checks.
# Exit 77 with the reason in $QLM_LAYOUT_WORK/why when the namespace or the display is unusable.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$QLM_LAYOUT_WORK
source "$here/../common/window-session.sh"
cannot() { echo "$*" >"$work/why"; exit 77; }

# The driver listens on this namespace's loopback, which starts down. Any other interface here
# would mean this is not the empty namespace it should be.
ip link set lo up 2>/dev/null || cannot "the namespace's loopback cannot be brought up"
others=$(ip -o link show | awk -F': ' '$2 != "lo" {print $2}')
if [ -n "$others" ]; then
  echo "FAIL: the namespace has interfaces besides loopback: $others" >&2
  exit 1
fi

session_fresh_user "$work/home"

# The screen is the largest size checked, so the maximized window is exactly that size.
session_start_display 1600x900x24 || cannot "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
session_start_window_manager
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# A device on this namespace's loopback, reached by its address alone (no discovery answers
# here), with a name long enough to need cutting in the header and the dialog.
storage=$work/storage
mkdir -p "$storage/DCIM"
export QLM_LAYOUT_STORAGE=$storage QLM_LAYOUT_PIN=4826
export QLM_LAYOUT_DEVICE_NAME="Samsung Galaxy S24 Ultra of the Board Room"
"$QLM_LAYOUT_BIN/fake-device" --bind 127.0.0.1 --port 8444 --root "$storage" --pin "$QLM_LAYOUT_PIN" \
  --device-id layout-phone --device-name "$QLM_LAYOUT_DEVICE_NAME" --die-with-parent \
  >"$work/device-ready.log" 2>"$work/device.log" &
session_pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/device-ready.log" ] && break; sleep 0.1; done
if [ ! -s "$work/device-ready.log" ]; then
  echo "FAIL: the device emulator did not start: $(tail -n 3 "$work/device.log")" >&2
  exit 1
fi

port=4444
session_start_webdriver $port
export QLM_LAYOUT_WEBDRIVER=http://127.0.0.1:$port
node "$here/layout.mjs"
