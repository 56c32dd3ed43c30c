#!/usr/bin/env bash
# The window tests: the real program and the bridge probe in a real window, under Xvfb with a
# window manager (openbox), in a fresh home folder. The programs run in a network namespace of
# their own (no interface but loopback), so nothing they do can reach the network.
#   window-test.sh <case> <bin-dir> <artefact-dir>
set -euo pipefail
case_name=$1
bin=$2
art=$3
mkdir -p "$art"
work=$(mktemp -d /tmp/qlm-window.XXXXXX)
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The web processes and the accessibility bus that the program started can still be closing
  # and writing into the cache folder: try the removal a few times, and never let the clean-up
  # decide the case's result (under set -e a failed rm here would fail a passed case).
  for _ in 1 2 3 4 5 6; do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.5
  done
  exit $rc
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1

for tool in Xvfb openbox xprop wmctrl; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# A display of our own: Xvfb picks a free number and writes it to the given descriptor. The
# programs run in a network namespace of their own below, so they reach it through its socket
# file; servers that run inside a namespace with all their clients make none (window-session.sh).
# -noreset: by default the server resets when its last client leaves, and drops the connections
# it has accepted but not yet set up. The check for the window manager below is a client too;
# when it connected and left while openbox was still connecting, openbox was dropped ("Failed
# to open the display") and the case went on without a window manager.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
pids+=($wm)
# Every case finds its windows in _NET_CLIENT_LIST, which only the window manager keeps: without
# one, a window that is on the screen is never found, and the case would fail much later as
# "no window appeared". The bound is for a loaded machine; an openbox that ended fails at once.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 600); do
  wm_ready && break
  kill -0 $wm 2>/dev/null || break
  sleep 0.1
done
wm_ready || fail "the window manager did not start: $(cat "$work/openbox.log")"

# The desktop's handler for links, as the programs find it through GIO: a stand-in that only
# writes down the address it was given, so no test ever starts a browser or a mail program.
opened=$work/opened.txt
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$opened" >"$work/record-link"
chmod +x "$work/record-link"
cat >"$XDG_DATA_HOME/applications/qlm-test-links.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Link recorder
Exec=$work/record-link %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
EOF
{
  echo "[Default Applications]"
  for scheme in http https mailto tel; do echo "x-scheme-handler/$scheme=qlm-test-links.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

# Network isolation where the machine allows it (a user namespace with its own network).
isolate=()
if unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --net)
elif [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
fi
[ ${#isolate[@]} -gt 0 ] || echo "note: no network namespace available; the programs run on loopback-only doubles" >&2
run() { "${isolate[@]}" dbus-run-session -- "$@"; }

window_ids() {
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*' || true
}
# A bound, not a measurement: on a loaded two-core machine a fresh program and its web process
# can take well over half a minute to map their window; only a window that never comes fails.
find_window() { # <title> -> id
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    for id in $(window_ids); do
      if xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "\"$1\""; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}

# The probe in the background with a scenario whose page waits at steps for this script to act
# (a click, a key, a kill): sets app, out and main_id.
start_probe() { # <scenario>
  out=$work/$1.out
  run "$bin/qlm-shell-probe" "$1" "$art" >"$out" 2>"$work/$1.err" &
  app=$!
  pids+=($app)
  main_id=$(find_window "Quillmere - Windows Companion") || fail "no window appeared: $(cat "$work/$1.err")"
}
note() { # <step> -> the page's note for that step, once it has been written
  for _ in $(seq 1200); do
    grep "^PROBE-NOTE .*\"step\":\"$1\"" "$out" 2>/dev/null | head -n1 | cut -d' ' -f2- | grep . && return 0
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  cat "$work"/*.err >&2
  fail "the page did not reach the step $1"
}
field() { node -e 'const v = JSON.parse(process.argv[1]); console.log(process.argv[2].split(".").reduce((o, k) => o[k], v))' "$1" "$2"; }
# The probe's end: its exit code and its report.
end_probe() { # <scenario>
  local rc=0
  wait $app || rc=$?
  cat "$work/$1.err" >&2
  check_report "$1" "$out" $rc
}
geometry() { # <window id> -> x y width height on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
activate() { # <window id>: its keyboard focus, and time for its widgets to settle
  timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus "$1" || true
  sleep 1
}
click_page() { # <x> <y>: a point of the page, in its window's pixels, with the window focused
  local x y w h
  read -r x y w h < <(geometry "$main_id")
  timeout 10 xdotool windowactivate --sync "$main_id" >/dev/null 2>&1 || xdotool windowfocus "$main_id" || true
  xdotool mousemove --sync $((x + $1)) $((y + $2)) sleep 0.2 click 1
}
windows_titled() { # <title> -> the ids of the client windows with that title
  for id in $(window_ids); do
    xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "\"$1\"" && echo "$id"
  done
  return 0
}
gone() { # <title>
  for _ in $(seq 300); do [ -z "$(windows_titled "$1")" ] && return 0; sleep 0.1; done
  fail "the window \"$1\" stayed open"
}
tree() { # a process and all its descendants
  local all=$1 next
  while :; do
    next=$(ps -e -o pid=,ppid= | awk -v s=" $all " 'index(s, " " $2 " ") && !index(s, " " $1 " ") {print $1}')
    [ -n "$next" ] || break
    all="$all $(echo $next)"
  done
  echo "$all"
}
web_processes() { # the probe's web processes (not its network process)
  for p in $(tree $app); do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = WebKitWebProces ] && echo "$p"
  done
  return 0
}

# Runs the probe with a scenario; checks the exit code and every result of the page's report.
probe() { # <scenario>
  local rc=0
  timeout 180 bash -c "$(declare -f run); isolate=(${isolate[*]}); run '$bin/qlm-shell-probe' '$1' '$art'" \
    >"$work/$1.out" 2>"$work/$1.err" || rc=$?
  cat "$work/$1.err" >&2
  check_report "$1" "$work/$1.out" $rc
}

# Prints every result of the page's report; fails unless all passed and the probe ended with 0.
check_report() { # <scenario> <probe output> <exit code>
  local rc=$3 report
  report=$(grep '^PROBE-REPORT ' "$2" | head -n1 | cut -d' ' -f2-)
  [ -n "$report" ] || fail "$1: no report (exit $rc)"
  node -e '
    const r = JSON.parse(process.argv[1]);
    let bad = 0;
    for (const x of r.results) { console.log(`${x.ok ? "ok  " : "FAIL"} ${x.name} ${x.detail}`); if (!x.ok) bad++; }
    if (r.results.length === 0) { console.log("FAIL no checks ran"); bad++; }
    process.exit(bad ? 1 : 0);' "$report" || fail "$1: checks failed"
  [ $rc -eq 0 ] || fail "$1: closing the window gave exit code $rc, not 0"
}

case $case_name in
program)
  # The program as shipped; arguments and a stray environment change nothing.
  FOO=bar run "$bin/quillmere-companion" --automation --help >"$work/out" 2>"$work/err" &
  app=$!
  pids+=($app)
  id=$(find_window "Quillmere - Windows Companion") || fail "no window appeared: $(cat "$work/err")"
  sleep 12 # the page fades in
  kill -0 $app 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  state=$(xprop -id "$id" _NET_WM_STATE)
  echo "$state"
  echo "$state" | grep -q _NET_WM_STATE_MAXIMIZED_VERT || fail "not maximized: $state"
  echo "$state" | grep -q _NET_WM_STATE_MAXIMIZED_HORZ || fail "not maximized: $state"
  xprop -id "$id" _MOTIF_WM_HINTS | tee /dev/stderr | grep -q '0x2, 0x0, 0x0' || fail "the window is decorated"
  xprop -id "$id" WM_CLASS | grep -q quillmere-companion || fail "wrong window class"
  xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32 by 32 window icon"
  "$bin/qlm-screenshot" "$art/program-window.png" || fail "no screenshot"
  wmctrl -i -c "$id"
  rc=0
  wait $app || rc=$?
  [ $rc -eq 0 ] || fail "closing the window gave exit code $rc, not 0: $(cat "$work/err")"
  ;;
bridge) probe bridge ;;
storage)
  probe storage-write
  probe storage-read
  # The page's storage is data and stays in the data folder; the web view's cache is
  # disposable and goes where the desktop keeps caches.
  app_dir=com.quillmere.companion
  [ -d "$XDG_DATA_HOME/$app_dir/webview" ] || fail "no web view data in $XDG_DATA_HOME/$app_dir"
  [ -d "$XDG_CACHE_HOME/$app_dir" ] || fail "no web view cache in $XDG_CACHE_HOME/$app_dir"
  leaked=$(find "$XDG_DATA_HOME/$app_dir" -maxdepth 1 -mindepth 1 ! -name webview -printf '%f ')
  [ -z "$leaked" ] || fail "the data folder holds more than the page's data: $leaked"
  # From the first start on, what the web view wrote is the user's alone: its folders are 0700,
  # so the files inside them (local storage 0644) are out of others' reach.
  for d in "$XDG_DATA_HOME/$app_dir" "$XDG_DATA_HOME/$app_dir/webview" "$XDG_CACHE_HOME/$app_dir"; do
    mode=$(stat -c %a "$d")
    echo "mode of ${d#"$HOME"/}: $mode"
    [ "$mode" = 700 ] || fail "${d#"$HOME"/} is $mode, not 700"
  done
  ;;
fifo-store)
  # paired_devices.json is a FIFO that nothing writes into: the program, whose page loads the list
  # at start, must neither wait on it nor stop answering the window manager; it closes as usual.
  app_dir=$XDG_DATA_HOME/com.quillmere.companion
  mkdir -p "$app_dir" && chmod 700 "$app_dir"
  mkfifo "$app_dir/paired_devices.json"
  run "$bin/quillmere-companion" >"$work/out" 2>"$work/err" &
  app=$!
  pids+=($app)
  id=$(find_window "Quillmere - Windows Companion") || fail "no window appeared: $(cat "$work/err")"
  sleep 8 # the page's start, with its load of the list
  kill -0 $app 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  wmctrl -i -c "$id"
  for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app 2>/dev/null; then
    # A writer lets a program stuck opening the FIFO go on, so that it ends with the case.
    timeout 5 bash -c 'exec 3>"$1"' _ "$app_dir/paired_devices.json" || true
    fail "the window did not close: the program is stuck"
  fi
  rc=0
  wait $app || rc=$?
  [ $rc -eq 0 ] || fail "closing the window gave exit code $rc, not 0: $(cat "$work/err")"
  [ -p "$app_dir/paired_devices.json" ] || fail "the FIFO was replaced"
  ;;
downloads)
  # The page's script starts downloads (blob: and data: links with a download name): the shell
  # refuses each, and nothing in the home folder is written or changed.
  echo "the user's own file" >"$HOME/existing.txt"
  files_at_home() { find "$HOME" -path "$HOME/.*" -prune -o -print | sort; }
  before=$(files_at_home)
  probe downloads
  after=$(files_at_home)
  [ "$before" = "$after" ] || fail "the home folder changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
  [ "$(cat "$HOME/existing.txt")" = "the user's own file" ] || fail "existing.txt was overwritten: $(cat "$HOME/existing.txt")"
  refused=$(grep -c "a download of .* was refused" "$work/downloads.err" || true)
  [ "$refused" -eq 2 ] || fail "$refused downloads refused, not 2"
  ;;
no-session-bus)
  # A session without a bus (as under a bare X server or a cron job): the program must leave
  # nothing running after it ends. Its descendants carry a mark in their environment, also
  # those that a launcher detached from it, so each one is found wherever it was reparented.
  unset DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE GTK_A11Y
  mark=qlm-window-test-$$-$RANDOM
  marked() {
    grep -lsaF "QLM_TEST_MARK=$mark" /proc/[0-9]*/environ | cut -d/ -f3 | while read -r p; do
      [ -d "/proc/$p" ] && [ "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" != Z ] &&
        echo "$p($(cat "/proc/$p/comm" 2>/dev/null))"
    done
    return 0
  }
  QLM_TEST_MARK=$mark "${isolate[@]}" "$bin/quillmere-companion" >"$work/out" 2>"$work/err" &
  app=$!
  pids+=($app)
  id=$(find_window "Quillmere - Windows Companion") || fail "no window appeared: $(cat "$work/err")"
  sleep 4 # the page's start, with whatever it asks of the desktop
  echo "while open: $(marked | tr '\n' ' ')"
  wmctrl -i -c "$id"
  rc=0
  wait $app || rc=$?
  [ $rc -eq 0 ] || fail "closing the window gave exit code $rc, not 0: $(cat "$work/err")"
  left=""
  for _ in $(seq 50); do
    left=$(marked | tr '\n' ' ')
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    # Ours: they carry this run's mark.
    for p in $left; do kill "${p%%(*}" 2>/dev/null || true; done
    fail "left running after the program ended: $left"
  fi
  ;;
window)
  probe window
  [ -s "$art/window-maximized.png" ] && [ -s "$art/window-restored.png" ] || fail "no screenshots"
  ;;
context-fails)
  rc=0
  run "$bin/qlm-shell-probe" context-fails >"$work/out" 2>"$work/err" || rc=$?
  cat "$work/err" >&2
  [ $rc -eq 101 ] || fail "exit code $rc, not 101"
  tail -n1 "$work/err" | grep -q "creating the generated application context failed" || fail "no start-up line"
  [ -z "$(window_ids)" ] || fail "a window was shown"
  ;;
chooser)
  # The package chooser with our native GTK dialog, driven by real X input: a click on the
  # page's file input opens the dialog, its location field takes an absolute path, Escape
  # cancels. The page checks what its change handler sees; this side checks the dialog.
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"
  command -v xwininfo >/dev/null || fail "xwininfo is missing (scripts/install-deps installs it)"
  mkdir -p "$work/files"
  first="$work/files/Game build (2).xapk" second="$work/files/tool.apk"
  for f in "$first" "$second"; do printf 'content of %s' "${f##*/}" >"$f"; done
  export QLM_PROBE_FILES="$first"$'\n'"$second"
  start_probe chooser
  dialog_ids() { windows_titled Open; }
  # The click is repeated once should the first land before the page could take it.
  open_dialog() { # <x> <y> -> the dialog's window id
    local i
    for attempt in 1 2; do
      click_page "$1" "$2"
      for _ in $(seq 150); do
        i=$(dialog_ids | head -n1)
        if [ -n "$i" ]; then echo "$i"; return 0; fi
        sleep 0.1
      done
      echo "note: no dialog after click $attempt at $1,$2 of the page" >&2
    done
    "$bin/qlm-screenshot" "$art/chooser-no-dialog.png" || true
    return 1
  }
  focus_dialog() { activate "$1"; }
  dialog_gone() { gone Open; }
  choose() { # <step> <path>
    local n dlg
    n=$(note "$1")
    dlg=$(open_dialog "$(field "$n" x)" "$(field "$n" y)") || fail "$1: the click on the file input opened no dialog"
    xprop -id "$dlg" WM_TRANSIENT_FOR | grep -q "$(printf '0x%x' "$main_id")" || fail "$1: the dialog is not the window's own"
    focus_dialog "$dlg"
    if [ "$1" = "first choice" ]; then "$bin/qlm-screenshot" "$art/chooser-dialog.png" || fail "no screenshot"; fi
    xdotool key ctrl+l sleep 0.5 type --delay 30 "$2"
    xdotool sleep 0.5 key Return
    dialog_gone
  }
  note start >/dev/null
  choose "first choice" "$first"
  n=$(note cancel)
  dlg=$(open_dialog "$(field "$n" x)" "$(field "$n" y)") || fail "cancel: the click on the file input opened no dialog"
  focus_dialog "$dlg"
  xdotool key Escape
  dialog_gone
  sleep 1
  click_page "$(field "$n" done.x)" "$(field "$n" done.y)"
  choose "choice after a cancel" "$second"
  note end >/dev/null
  end_probe chooser
  ;;
idle-cpu)
  # The program, its page loaded and idle, must not keep a core busy (limit: a tenth of a core
  # for all its processes together, measured over 10 s after the page has settled).
  run "$bin/quillmere-companion" >"$work/out" 2>"$work/err" &
  app=$!
  pids+=($app)
  find_window "Quillmere - Windows Companion" >/dev/null || fail "no window appeared"
  sleep 8
  ticks() {
    local sum=0
    for p in $(tree $app); do
      read -r -a f <"/proc/$p/stat" 2>/dev/null || continue
      sum=$((sum + f[13] + f[14]))
    done
    echo $sum
  }
  t0=$(ticks); sleep 10; t1=$(ticks)
  hz=$(getconf CLK_TCK)
  pct=$(( (t1 - t0) * 100 / (hz * 10) ))
  echo "idle CPU: ${pct}% of one core over 10 s"
  [ $pct -le 10 ] || fail "idle CPU ${pct}% of one core"
  ;;
frames)
  # Frames inside our page post forged calls straight to the message channel.
  probe frames
  ;;
navigation)
  # The top frame stays in our origin; a clicked link out goes to the desktop's handler, here
  # the recorder, and nothing else does.
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"
  start_probe navigation
  n=$(note click-link)
  sleep 1
  click_page "$(field "$n" x)" "$(field "$n" y)"
  note end >/dev/null
  end_probe navigation
  echo "links handed to the desktop: $(cat "$opened" 2>/dev/null | tr '\n' ' ')"
  [ "$(cat "$opened" 2>/dev/null)" = "https://example.invalid/clicked?x=1" ] ||
    fail "the desktop's handler got $(cat "$opened" 2>/dev/null || echo nothing), not the clicked link alone"
  ;;
dialogs)
  # The page's alert and confirm are our own dialogs: titled with the program's name, the
  # window's own, answered with keys (Return is OK, Escape cancels).
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"
  start_probe dialogs
  answer() { # <step> <key> [screenshot]
    local dlg=""
    note "$1" >/dev/null
    for _ in $(seq 200); do
      dlg=$(windows_titled "Quillmere Companion" | head -n1)
      [ -n "$dlg" ] && break
      sleep 0.1
    done
    [ -n "$dlg" ] || { "$bin/qlm-screenshot" "$art/dialog-missing.png" || true; fail "$1: no dialog titled with the program's name"; }
    xprop -id "$dlg" WM_TRANSIENT_FOR | grep -q "$(printf '0x%x' "$main_id")" || fail "$1: the dialog is not the window's own"
    activate "$dlg"
    [ -z "${3:-}" ] || "$bin/qlm-screenshot" "$art/$3" || fail "no screenshot"
    xdotool key "$2"
    # The next dialog has the same title: this one's own window must go.
    for _ in $(seq 300); do window_ids | grep -qx "$dlg" || return 0; sleep 0.1; done
    fail "$1: the dialog stayed open"
  }
  answer confirm-accept Return dialog-confirm.png
  answer confirm-dismiss Escape
  answer alert Return dialog-alert.png
  note end >/dev/null
  end_probe dialogs
  ;;
crash)
  # The page's web process is killed: a new one takes the page, in the same window.
  start_probe crash
  note kill >/dev/null
  old=$(web_processes)
  [ -n "$old" ] || fail "no web process found under the probe"
  echo "killing the web process $old"
  kill -KILL $old
  note reloaded >/dev/null
  new=$(web_processes)
  echo "web process after the reload: $new"
  [ -n "$new" ] && [ "$new" != "$old" ] || fail "no new web process (before: $old, after: $new)"
  window_ids | grep -qx "$main_id" || fail "the window was replaced"
  end_probe crash
  grep -q "the page's process ended (crashed); loading the page again" "$work/crash.err" || fail "no line about the reload"
  ;;
resize)
  # The frameless, restored window resized from its corner and its left edge with real
  # pointer drags; the page checks the sizes it gets.
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"
  start_probe resize
  drag() { # <from x> <from y> <dx> <dy>
    xdotool mousemove --sync "$1" "$2" sleep 0.3 mousedown 1 sleep 0.3 \
      mousemove --sync $(($1 + $3 / 2)) $(($2 + $4 / 2)) sleep 0.3 \
      mousemove --sync $(($1 + $3)) $(($2 + $4)) sleep 0.5 mouseup 1
  }
  n=$(note drag-corner)
  read -r x y w h < <(geometry "$main_id")
  echo "restored window at $x,$y size ${w}x$h"
  drag $((x + w - 3)) $((y + h - 3)) "$(field "$n" dx)" "$(field "$n" dy)"
  n=$(note drag-left-edge)
  read -r x y w h < <(geometry "$main_id")
  echo "after the corner: $x,$y size ${w}x$h"
  drag $((x + 2)) $((y + h / 2)) "$(field "$n" dx)" 0
  note end >/dev/null
  end_probe resize
  [ -s "$art/window-resized.png" ] || fail "no screenshot"
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"
