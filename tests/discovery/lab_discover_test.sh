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
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null
    wait "$fake_pid" 2>/dev/null
  fi
  [ -n "${LAB_NAME:-}" ] && "$lab" down "$LAB_NAME"
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("$lab" up)" || { echo "FAIL: scripts/lab up failed" >&2; exit 1; }
echo "lab $LAB_NAME: pc $LAB_PC, device $LAB_DEVICE, broadcast $LAB_BROADCAST"

mkdir -p "$work/root"
"$lab" exec device -- "$fake" --port 0 --bind "$LAB_DEVICE" --root "$work/root" \
  --discovery 0.0.0.0 --device-id lab-tv --device-name "Lab: living room" --tv \
  --request-log "$work/requests.jsonl" >"$work/ready" 2>"$work/err" &
fake_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/ready" ] && break
  sleep 0.1
done
ready=$(head -n1 "$work/ready")
[ -n "$ready" ] || { echo "FAIL: fake-device did not start: $(cat "$work/err")" >&2; exit 1; }
port=$(sed -n 's/.*"ports":\[\([0-9]*\).*/\1/p' <<<"$ready")
echo "fake-device ready: $ready"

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
