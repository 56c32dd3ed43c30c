# shellcheck shell=bash
# Sourced by the lab tests: a fresh lab with the device emulator answering in its "device" side.
#   lab_with_device LAB_SCRIPT FAKE_DEVICE WORK_DIR EMULATOR_ARGS...
# sets LAB_* (from `scripts/lab up`), fake_pid, ready (the emulator's ready line) and port (its
# HTTPS port); on a failure it says so and exits 1. The caller's EXIT trap takes both down with
# lab_cleanup.
fake_pid=""

lab_cleanup() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null
    wait "$fake_pid" 2>/dev/null
  fi
  [ -n "${LAB_NAME:-}" ] && "$lab" down "$LAB_NAME"
}

lab_with_device() {
  local fake=$2 work=$3
  lab=$1
  shift 3
  eval "$("$lab" up)" || { echo "FAIL: scripts/lab up failed" >&2; exit 1; }
  echo "lab $LAB_NAME: pc $LAB_PC, device $LAB_DEVICE, broadcast $LAB_BROADCAST"
  mkdir -p "$work/root"
  "$lab" exec device -- "$fake" --port 0 --bind "$LAB_DEVICE" --root "$work/root" \
    --discovery 0.0.0.0 --request-log "$work/requests.jsonl" "$@" >"$work/ready" 2>"$work/err" &
  fake_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$work/ready" ] && break
    sleep 0.1
  done
  ready=$(head -n1 "$work/ready")
  [ -n "$ready" ] || { echo "FAIL: fake-device did not start: $(cat "$work/err")" >&2; exit 1; }
  # shellcheck disable=SC2034 # read by the sourcing test
  port=$(sed -n 's/.*"ports":\[\([0-9]*\).*/\1/p' <<<"$ready")
  echo "fake-device ready: $ready"
}
