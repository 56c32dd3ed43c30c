#!/usr/bin/env bash
# Screenshots of the built page in headless Chromium, against an in-page fake of the native
# bridge (no device, no network: the server listens on 127.0.0.1 only).
#   scripts/preview/screenshot.sh <built page folder> <output folder>
# Views: "home" (a paired device, both panes), "none" (no device), "modal", "pin".
set -euo pipefail
dist=$(realpath "$1"); out=$(realpath -m "$2"); here=$(dirname "$(realpath "$0")")
work=$(mktemp -d); trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$dist"/. "$work"/; cp "$here/fake-ipc.js" "$work"/
sed -i 's#<script type="module"#<script src="/fake-ipc.js"></script><script type="module"#' "$work/index.html"
port=${PREVIEW_PORT:-4173}
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 & server=$!
sleep 1
mkdir -p "$out"
for view in home none modal pin; do
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,860 \
    --virtual-time-budget=8000 --screenshot="$out/page-$view.png" "http://127.0.0.1:$port/#$view" 2>/dev/null
done
ls "$out"
