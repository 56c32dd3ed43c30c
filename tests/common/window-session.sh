# shellcheck shell=bash
# The part of a window suite that runs inside its network namespace, shared by the layout test
# (tests/layout/window-side.sh) and the end-to-end suite (tests/e2e/pc-side.sh): a fresh user, a
# display of its own, a window manager and WebKitWebDriver. Sourced, never run; the caller sets
# `work` (the run's scratch folder) first. Everything started here is taken down on every way out.

session_pids=()
session_cleanup() {
  local rc=$?
  for p in "${session_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  exit $rc
}
trap session_cleanup EXIT
trap 'exit 130' INT TERM

# A fresh user with its home at $1: the program's data folder and the web view's storage land
# there. No session bus: nothing autolaunches one, and the program keeps its token key in a file.
session_fresh_user() {
  local home=$1
  export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
  export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GTK_A11Y=none
}

# Xvfb with one screen of $1 (WIDTHxHEIGHTxDEPTH), and DISPLAY set to it. Fails when it has not
# come up within 15 s; what it said is in $work/xvfb.log.
# Every client runs in this namespace and reaches the server through its abstract socket, so
# the server makes no socket file: a display number is only unique within a network namespace,
# and a file of the same number in /tmp/.X11-unix may belong to a server elsewhere, whose
# clients would lose it when this one ends and removes "its" file.
# -noreset: a server that resets when its last client leaves drops the connections it has not
# yet set up, so a readiness check that comes and goes could take down a window manager that
# is still connecting (see tests/shell/window-test.sh).
session_start_display() {
  Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp -nolisten unix -noreset 5>"$work/display" 2>"$work/xvfb.log" &
  session_pids+=($!)
  for _ in $(seq 1 150); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=:$(head -n1 "$work/display")
}

# openbox on that display; the caller decides how long to give it.
session_start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  session_pids+=($!)
}

# WebKitWebDriver on this namespace's loopback at port $1, given up to 10 s to listen.
session_start_webdriver() {
  local port=$1
  WebKitWebDriver --port="$port" --host=local >"$work/webdriver.log" 2>&1 &
  session_pids+=($!)
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
}
