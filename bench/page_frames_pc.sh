#!/usr/bin/env bash
# The lab's "pc" side of the page-frames row (started by bench/page_frames inside the namespace,
# on the helpers' cores, which the display, the window manager, the driver and the node client
# inherit): the device stored as paired through qlm-cmd, then the runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$QLM_PF_WORK
# shellcheck source=tests/common/window-session.sh
source "$here/../tests/common/window-session.sh"

session_fresh_user "$QLM_PF_HOME"
session_start_display 1600x1000x24 || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
session_start_window_manager
# The window manager must be up before the window maps, or the window is never drawn and the page
# never gets past its first frame.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The device as a pairing leaves it: the token protected in the store, as the program keeps it.
fp=$(sed -E 's/.*"fingerprint":"([0-9a-f]{64})".*/\1/' <<<"$QLM_PF_DEVICE_READY")
port=$(sed -E 's/.*"ports":\[([0-9]+).*/\1/' <<<"$QLM_PF_DEVICE_READY")
record="{\"ip\":\"$QLM_PF_DEVICE_IP\",\"id\":\"bench-phone\",\"name\":\"Bench Phone\",\"port\":$port,"
record+="\"is_tv\":false,\"auth_token\":\"$QLM_PF_TOKEN\",\"cert_fingerprint\":\"$fp\"}"
saved=$("$QLM_PF_CMD" save_paired_devices "{\"devices\":[$record]}")
[ "$saved" = '{"ok":null}' ] || { echo "cannot store the paired device: $saved" >&2; exit 1; }

session_start_webdriver 4444
export QLM_PF_WEBDRIVER=http://127.0.0.1:4444
node "$here/page_frames.mjs"
