#!/usr/bin/env bash
# The page's layout in the real window: the automation build of the program, first with no
# device and then paired with the device emulator on the namespace's loopback, under a display of
# its own, inside a network namespace of its own (loopback only, so nothing the program does can
# reach a network), measured and photographed at a few window sizes and in every language.
#
#   run-layout.sh BUILD_DIR SHOT_DIR
#
# Exit 0 when every check passed, 1 on a failure, 77 (skipped) when the namespace or the display
# cannot be made here; under CI (env CI set) that is a failure too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shots=$2

cannot_run() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: the layout test cannot run on this CI machine: $*" >&2
    exit 1
  fi
  echo "SKIP: the layout test cannot run here: $*"
  exit 77
}
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in Xvfb openbox xprop WebKitWebDriver node setpriv unshare ip; do
  command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing (scripts/install-deps installs it)"
done
modules=$repo/tests/e2e/node_modules
[ -f "$modules/selenium-webdriver/package.json" ] ||
  cannot_run "the WebDriver client is missing (npm ci in tests/e2e; scripts/install-deps does it)"
for exe in quillmere-companion-automation fake-device; do
  [ -x "$build/bin/$exe" ] || fail "$build/bin/$exe is not built"
done

# A network namespace with nothing but its own loopback; without one the program does not start.
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net)
fi
[ ${#isolate[@]} -gt 0 ] || cannot_run "no network namespace can be made here"

work=$(mktemp -d /tmp/qlm-layout.XXXXXX)
chmod 755 "$work"
inside=""
cleanup() {
  local rc=$?
  set +e
  if [ -n "$inside" ]; then
    kill "$inside" 2>/dev/null
    wait "$inside" 2>/dev/null
  fi
  [ -s "$work/program.log" ] && cp "$work/program.log" "$shots/program.log"
  # The web processes can still be writing into the cache folder as they close: try the removal
  # a few times, and never let the clean-up decide the result.
  for _ in 1 2 3 4 5 6; do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.5
  done
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$shots"
rm -f "$shots"/layout-*.png "$shots/program.log"
export QLM_LAYOUT_WORK=$work QLM_LAYOUT_BIN=$build/bin QLM_LAYOUT_SHOTS=$(cd "$shots" && pwd)
export QLM_LAYOUT_MODULES=$modules QLM_LAYOUT_WRAPPER=$here/app-wrapper.sh

rc=0
timeout 240 "${isolate[@]}" bash "$here/window-side.sh" &
inside=$!
wait "$inside" || rc=$?
inside=""
[ $rc -ne 77 ] || cannot_run "$(cat "$work/why" 2>/dev/null || echo "the namespace's side could not start")"
[ $rc -eq 0 ] || fail "the layout checks failed (exit $rc); screenshots in $shots"
echo "PASS: the layout at every size; screenshots in $shots"
