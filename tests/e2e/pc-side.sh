#!/usr/bin/env bash
# The lab's "pc" side of an end-to-end run (started by run-e2e.sh inside the namespace): a display
# of its own, a window manager, WebKitWebDriver on this namespace's loopback, and the scenarios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$QLM_E2E_WORK
source "$here/../common/window-session.sh"

# The key file lands in the fresh home too: there is no session bus to hold the token key.
session_fresh_user "$QLM_E2E_HOME"

if ! session_start_display 1600x1000x24; then
  echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
session_start_window_manager
sleep 1

port=4444
session_start_webdriver $port
export QLM_E2E_WEBDRIVER=http://127.0.0.1:$port
export QLM_E2E_WRAPPER=$here/app-wrapper.sh
node "$here/suite.mjs"
