#!/usr/bin/env bash
# In a fresh lab: the emulator's responder in "device" answers a discovery datagram that "pc"
# sends to the veth subnet's broadcast address, and its HTTPS API answers from there too.
# Usage: lab_discovery_test.sh LAB_SCRIPT FAKE_DEVICE UDP_PROBE
set -uo pipefail
lab=$1 fake=$2 probe=$3

"$lab" require || exit

work=$(mktemp -d)
# shellcheck source=tests/common/lab-device.sh
source "$(dirname "$0")/../common/lab-device.sh"
cleanup() {
  lab_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

lab_with_device "$lab" "$fake" "$work" --device-id lab-dev --device-name "Lab device"

# The probe may lose a datagram on a busy machine; three tries, generous waits.
replies=""
for _ in 1 2 3; do
  replies=$("$lab" exec pc -- "$probe" "$LAB_BROADCAST" 8086 "QLM_DISCOVER:" 3000 --broadcast) && break
done
echo "replies: $replies"
expected="$LAB_DEVICE:8086 QLM_RESPONSE:lab-dev:$port:false:Lab device"
grep -qxF "$expected" <<<"$replies" || { echo "FAIL: expected the reply '$expected'" >&2; exit 1; }
grep -q '"method":"UDP"' "$work/requests.jsonl" || { echo "FAIL: the datagram is not in the request log" >&2; exit 1; }
grep -q "\"from\":\"$LAB_PC:" "$work/requests.jsonl" || { echo "FAIL: the datagram did not come from pc" >&2; exit 1; }

status=$("$lab" exec pc -- curl -sk -o /dev/null -w '%{http_code}' --max-time 20 \
  -H 'Content-Type: application/json' -d '{"pin":"1234"}' "https://$LAB_DEVICE:$port/api/auth")
[ "$status" = 200 ] || { echo "FAIL: pairing from pc answered $status" >&2; exit 1; }
echo "PASS"
