#!/usr/bin/env bash
# The real discovery, sockets and all, inside a network lab: the emulator's responder in
# "device", `qlm-cmd discover_devices` in "pc". The request goes to the lab subnet's broadcast
# address, found from the pc side's own adapters; the device answers each of the three passes
# and the answer lists it once.
# Usage: lab_discover_test.sh LAB_SCRIPT FAKE_DEVICE QLM_CMD
set -uo pipefail
lab=$1 fake=$2 cmd=$3

"$lab" require || exit

work=$(mktemp -d)
# shellcheck source=tests/common/lab-device.sh
source "$(dirname "$0")/../common/lab-device.sh"
cleanup() {
  lab_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

lab_with_device "$lab" "$fake" "$work" --device-id lab-tv --device-name "Lab: living room" --tv

expected="{\"ok\":[{\"ip\":\"$LAB_DEVICE\",\"id\":\"lab-tv\",\"name\":\"Lab: living room\",\"port\":$port,\"is_tv\":true}]}"
answer=""
# A loaded machine may lose datagrams; a few tries with a generous window.
for _ in 1 2 3; do
  answer=$("$lab" exec pc -- "$cmd" discover_devices '{"timeoutMs":2000}')
  [ "$answer" = "$expected" ] && break
done
echo "answer: $answer"
[ "$answer" = "$expected" ] || { echo "FAIL: expected $expected" >&2; exit 1; }

# Three passes reached the device, all from the pc side, each the bare 13-byte request.
udp_lines=$(grep -c '"method":"UDP"' "$work/requests.jsonl")
[ "$udp_lines" -ge 3 ] || { echo "FAIL: the device heard $udp_lines requests, not 3" >&2; exit 1; }
grep '"method":"UDP"' "$work/requests.jsonl" | grep -vq "\"from\":\"$LAB_PC:" &&
  { echo "FAIL: a request came from elsewhere than pc" >&2; exit 1; }
grep '"method":"UDP"' "$work/requests.jsonl" | grep -vqE '"payload":"QLM_DISCOVER:"[,}]' &&
  { echo "FAIL: a request was not exactly QLM_DISCOVER:" >&2; exit 1; }

# Nobody answering: an empty list after the window.
kill "$fake_pid" 2>/dev/null
wait "$fake_pid" 2>/dev/null
fake_pid=""
answer=$("$lab" exec pc -- "$cmd" discover_devices '{"timeoutMs":300}')
[ "$answer" = '{"ok":[]}' ] || { echo "FAIL: with no device, got $answer" >&2; exit 1; }
echo "PASS"
