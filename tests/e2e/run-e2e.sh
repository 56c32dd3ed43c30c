#!/usr/bin/env bash
# The end-to-end run: a network lab, the device emulator with a sample storage in its "device"
# side, and in its "pc" side a display (Xvfb + openbox), WebKitWebDriver, the program and the
# Node client that drives the page. Everything is taken down again on every way out.
#
#   run-e2e.sh BUILD_DIR SHOT_DIR
#
# Exit 0 when every scenario passed, 1 on a failure, 77 (skipped) when the lab or the display
# cannot be made here; under CI (env CI set) that is a failure too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shots=$2
lab="$repo/scripts/lab"

cannot_run() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: the end-to-end suite cannot run on this CI machine: $*" >&2
    exit 1
  fi
  echo "SKIP: the end-to-end suite cannot run here: $*"
  exit 77
}
fail() { echo "FAIL: $*" >&2; exit 1; }

why=$("$lab" check 2>&1) || cannot_run "no network lab ($why)"
for tool in Xvfb openbox WebKitWebDriver node setpriv; do
  command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing (scripts/install-deps installs it)"
done
[ -f "$here/node_modules/selenium-webdriver/package.json" ] ||
  cannot_run "the WebDriver client is missing (npm ci in tests/e2e; scripts/install-deps does it)"
for exe in quillmere-companion-automation quillmere-companion fake-device; do
  [ -x "$build/bin/$exe" ] || fail "$build/bin/$exe is not built"
done

work=$(mktemp -d /tmp/qlm-e2e.XXXXXX)
chmod 755 "$work"
fake_pid=""
pc_pid=""
keep_logs() {
  local dest="$build/e2e-logs"
  rm -rf "$dest" && mkdir -p "$dest"
  cp "$work"/*.log "$work"/*.jsonl "$dest/" 2>/dev/null || true
}
cleanup() {
  local rc=$?
  set +e
  keep_logs
  # Every process inside the lab's namespaces is one this run started.
  if [ -n "${LAB_NAME:-}" ]; then
    for side in pc device; do
      for p in $(ip netns pids "$LAB_NAME-$side" 2>/dev/null); do kill "$p" 2>/dev/null; done
    done
    sleep 0.5
    for side in pc device; do
      for p in $(ip netns pids "$LAB_NAME-$side" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    done
  fi
  [ -n "$pc_pid" ] && wait "$pc_pid" 2>/dev/null
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null
  [ -n "${LAB_NAME:-}" ] && "$lab" down "$LAB_NAME"
  # The clean-up never decides the result (under set -e a failed rm would end the trap early).
  rm -rf "$work" || true
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$("$lab" up)" || cannot_run "scripts/lab up failed"
echo "lab $LAB_NAME: pc $LAB_PC, device $LAB_DEVICE"

# The device's storage: folders to browse, a file large enough for the progress to show, a
# folder tree to download, and files whose bytes are compared after the transfers.
storage="$work/device-storage"
mkdir -p "$storage/DCIM/Camera" "$storage/Download" "$storage/Music/Live"
head -c 300000 /dev/urandom >"$storage/DCIM/Camera/IMG_0001.jpg"
head -c 123457 /dev/urandom >"$storage/DCIM/Camera/IMG_0002.jpg"
printf 'Thumbnails go here\n' >"$storage/DCIM/readme.txt"
head -c 3000000 /dev/urandom >"$storage/Download/clip.bin"
printf 'song\n' >"$storage/Music/Live/track01.txt"
mkdir -p "$work/installs"

# The PC's side: what the user uploads and where downloads land, under the fresh home folder.
home="$work/home"
mkdir -p "$home/outbox/album/sub" "$home/inbox"
head -c 24000000 /dev/urandom >"$home/outbox/report.bin"
printf 'first page\n' >"$home/outbox/album/a.txt"
head -c 70000 /dev/urandom >"$home/outbox/album/sub/b.bin"
printf 'PK\003\004 e2e package\n' >"$home/outbox/app-e2e.apk"
printf 'PK\003\004 e2e bundle\n' >"$home/outbox/game-e2e.xapk"

pin=4826
"$lab" exec device -- "$build/bin/fake-device" --bind "$LAB_DEVICE" --port 8444 --root "$storage" \
  --installs "$work/installs" --pin "$pin" --max-pin-failures 10 \
  --discovery 0.0.0.0 --device-id e2e-phone --device-name "E2E Phone" \
  --request-log "$work/device-requests.jsonl" >"$work/device-ready.log" 2>"$work/device.log" &
fake_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/device-ready.log" ] && break
  kill -0 "$fake_pid" 2>/dev/null || break
  sleep 0.1
done
ready=$(head -n1 "$work/device-ready.log" 2>/dev/null || true)
[ -n "$ready" ] || fail "the device emulator did not start: $(cat "$work/device.log")"
echo "device ready: $ready"

mkdir -p "$shots"
rm -f "$shots"/*.png
export QLM_E2E_WORK="$work" QLM_E2E_HOME="$home" QLM_E2E_SHOTS=$(cd "$shots" && pwd)
export QLM_E2E_BIN="$build/bin" QLM_E2E_REPO="$repo"
export QLM_E2E_DEVICE_IP="$LAB_DEVICE" QLM_E2E_PC_IP="$LAB_PC" QLM_E2E_PIN="$pin"
export QLM_E2E_DEVICE_READY="$ready" QLM_E2E_STORAGE="$storage" QLM_E2E_INSTALLS="$work/installs"
export QLM_E2E_DEVICE_LOG="$work/device-requests.jsonl"

rc=0
timeout 720 "$lab" exec pc -- bash "$here/pc-side.sh" &
pc_pid=$!
wait "$pc_pid" || rc=$?
pc_pid=""
[ $rc -eq 0 ] || fail "the scenarios failed (exit $rc); logs in $build/e2e-logs, screenshots in $shots"
echo "PASS: every scenario; screenshots in $shots"
