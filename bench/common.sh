# shellcheck shell=bash disable=SC2034,SC2154
# Sourced by the bench scripts: the work folder, the device emulator, timed and paired runs, and
# the table every row is printed in.
#
# A row runs our tool and its reference in pairs, taking turns at going first (the reference in
# odd pairs, ours in even ones), and prints the median of the per-pair ratios with their range.
# Ratio = reference time / our time: above 1 means ours is faster. Clients and servers run on
# fixed cores of their own (client_cores, server_cores), the same for both tools of a row.
#
# Needs: $build (the build folder) and $bench_name (for messages) set by the caller; sets the
# variables named in each function's comment for it.

# Every load loop is bounded in count (the pairs) and in time: no single command of a row may run
# longer than this.
command_limit_s=${COMMAND_LIMIT_S:-600}
# The emulator answers this many requests on one connection, more than any row makes, so that
# both tools may keep one connection for a whole folder.
bench_keep_alive_requests=1000000

# Fixed cores: every client (ours and the reference alike) on one, every server (the emulator,
# the sink) on another, so that a tool never shares its core with the server it talks to, the
# scheduler cannot move either mid-run, and both tools of a pair see the same machine. On a
# machine of fewer cores the two sides share what there is. BENCH_CLIENT_CORES and
# BENCH_SERVER_CORES (taskset lists, e.g. "2" or "2,3") choose others.
# A program of several busy processes (the window: its own, the web process, the network
# process) gets two cores (BENCH_APP_CORES), so that the row measures it and not one core's
# turns between its processes.
bench_cores=$(nproc 2>/dev/null || echo 1)
if ((bench_cores >= 4)); then
  bench_client_cores=${BENCH_CLIENT_CORES:-2}
  bench_server_cores=${BENCH_SERVER_CORES:-3}
  bench_app_cores=${BENCH_APP_CORES:-1,2}
elif ((bench_cores >= 2)); then
  bench_client_cores=${BENCH_CLIENT_CORES:-0}
  bench_server_cores=${BENCH_SERVER_CORES:-1}
  bench_app_cores=${BENCH_APP_CORES:-0}
else
  bench_client_cores=${BENCH_CLIENT_CORES:-0}
  bench_server_cores=${BENCH_SERVER_CORES:-0}
  bench_app_cores=${BENCH_APP_CORES:-0}
fi
# "${client_cores[@]}" CMD...: runs CMD (it and whatever it starts) on the client cores. An
# array, not a function, so that CMD & is CMD itself once taskset has set the cores: its $! is
# CMD's own PID, for the caller to wait for or end.
client_cores=(taskset -c "$bench_client_cores")
server_cores=(taskset -c "$bench_server_cores")
app_cores=(taskset -c "$bench_app_cores")
command -v taskset >/dev/null || {
  echo "bench: taskset is missing (Debian package util-linux)" >&2
  exit 1
}

# Through descriptor 3, the standard error the script was started with: a failure inside a
# timed command whose standard error goes to a file must still be seen.
bench_fail() {
  echo "$bench_name: $*" >&3
  exit 1
}

# Traffic goes to the emulator on 127.0.0.1 only, never through a proxy named by the
# environment; qlm-cmd keeps its application data in the work folder.
bench_setup() {
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  export no_proxy='*' NO_PROXY='*'
  fake="$build/bin/fake-device"
  cmd="$build/bin/qlm-cmd"
  work=$(mktemp -d "${TMPDIR:-/tmp}/qlm-$bench_name-XXXXXX")
  export XDG_DATA_HOME="$work/xdg-data"
  device_pid=""
  server_pids=() # other servers a row starts (by PID), ended with the bench
  exec 3>&2
  trap bench_cleanup EXIT
}

bench_cleanup() {
  stop_device
  local p
  for p in "${server_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}

need_programs() {
  local p
  for p in "$@"; do
    [ -x "$p" ] || bench_fail "$p is not built"
  done
}

# Starts the emulator serving $work/root with the token $token; sets $port, $fp (the certificate's
# SHA-256, as the client pins it), $pin (its public key's, as curl pins it) and $base.
start_device() {
  mkdir -p "$work/root" "$work/installs"
  "${server_cores[@]}" "$fake" --port 0 --root "$work/root" --token "$token" --installs "$work/installs" \
    --keep-alive-requests "$bench_keep_alive_requests" --die-with-parent \
    >"$work/ready" 2>"$work/device.err" &
  device_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$work/ready" ] && break
    kill -0 "$device_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/ready" ] || bench_fail "the device emulator did not start: $(cat "$work/device.err")"
  local ready
  ready=$(head -n1 "$work/ready")
  port=$(sed -E 's/.*"ports":\[([0-9]+).*/\1/' <<<"$ready")
  fp=$(sed -E 's/.*"fingerprint":"([0-9a-f]{64})".*/\1/' <<<"$ready")
  base="https://127.0.0.1:$port"
  pin=$(timeout 30 openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null |
    openssl x509 -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64)
  [ -n "$pin" ] || bench_fail "cannot read the emulator's public key"
  # The same checks the client makes (the certificate's key pinned, no certificate authority)
  # and its headers (no User-Agent, no "Expect: 100-continue"); no proxy; a failed answer fails
  # the run instead of timing an error page.
  curl_opts=(--silent --show-error --fail --insecure --noproxy '*' --pinnedpubkey "sha256//$pin"
    --max-time "$command_limit_s" -H "User-Agent:" -H "Expect:")
}

stop_device() {
  if [ -n "${device_pid:-}" ]; then
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
    device_pid=""
  fi
}

now() { date +%s.%N; }

# Runs a command on the client cores with the time limit and sets $elapsed (seconds, the
# process's start and end included); a failing command ends the bench.
timed() {
  local t0 t1
  t0=$(now)
  timeout "$command_limit_s" "${client_cores[@]}" "$@" || bench_fail "failed ($?): $*"
  t1=$(now)
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
}

# curl_opts and the token for one transfer of a curl config file (`curl -K FILE`), written into
# each transfer since `next` starts each one afresh; so is the line each transfer writes with
# the connections it opened, which the caller sums (curl_connections) to check that the whole
# run kept one.
curl_config_opts() {
  printf 'insecure\nfail\nnoproxy = "*"\npinnedpubkey = "sha256//%s"\nmax-time = %s\n' "$pin" \
    "$command_limit_s"
  printf 'header = "User-Agent:"\nheader = "Expect:"\n'
  printf 'header = "Authorization: Bearer %s"\n' "$token"
  printf 'write-out = "\\nconnects=%%{num_connects}\\n"\n'
}
# curl_connections OUT: the connections opened by all the transfers whose write-out is in OUT.
curl_connections() { awk -F= '/^connects=/ { n += $2 } END { print n + 0 }' "$1"; }
# curl_transfers OUT: how many transfers wrote their line into OUT.
curl_transfers() { grep -c '^connects=' "$1" || true; }

# The page cache a row runs with, for every file named: `warm` reads them into the cache,
# `cold` writes back what is dirty and drops them from it (for these files only).
set_cache() {
  local state=$1 f
  shift
  for f in "$@"; do
    case $state in
    warm) cat "$f" >/dev/null ;;
    cold)
      dd if=/dev/null of="$f" oflag=nocache conv=notrunc,fdatasync count=0 status=none
      dd if="$f" iflag=nocache count=0 status=none
      ;;
    esac
  done
}

# run_pairs N OURS REF: N pairs of the two functions, the reference first in odd pairs; each
# sets $elapsed. Leaves the times in $ours_times and $ref_times (space-separated, pair order).
run_pairs() {
  local n=$1 ours=$2 ref=$3 i
  ours_times="" ref_times=""
  for ((i = 1; i <= n; i++)); do
    if ((i % 2)); then
      "$ref"
      ref_times+=" $elapsed"
      "$ours"
      ours_times+=" $elapsed"
    else
      "$ours"
      ours_times+=" $elapsed"
      "$ref"
      ref_times+=" $elapsed"
    fi
  done
}

# run_in_turn N FUNC...: N rounds, each running every FUNC once (called with the round's number),
# the first of each round moving on by one, so that no tool always runs first (after an idle
# machine, or right after another's cache misses) nor all its runs in one stretch of the
# machine's load.
run_in_turn() {
  local n=$1 i j k
  shift
  local funcs=("$@")
  for ((i = 1; i <= n; i++)); do
    for ((j = 0; j < ${#funcs[@]}; j++)); do
      k=$(((i - 1 + j) % ${#funcs[@]}))
      "${funcs[k]}" "$i"
    done
  done
}

# pair_stats OURS_TIMES REF_TIMES -> "ours_median ref_median ratio_median ratio_min ratio_max"
pair_stats() {
  awk -v ours="$1" -v ref="$2" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    BEGIN {
      n = split(ours, o, " "); split(ref, r, " ")
      for (i = 1; i <= n; i++) { q[i] = r[i] / o[i]; oo[i] = o[i]; rr[i] = r[i] }
      min = q[1]; max = q[1]
      for (i = 2; i <= n; i++) { if (q[i] < min) min = q[i]; if (q[i] > max) max = q[i] }
      printf "%.4f %.4f %.2f %.2f %.2f\n", median(oo, n), median(rr, n), median(q, n), min, max
    }'
}

# Figures: a rate from an amount and seconds, or seconds as they are.
mibps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MiB/s", (b / 1048576) / s }'; }
per_s() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f files/s", n / s }'; }
secs() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }

table_rows=()
table_format='%-40s %-5s %15s  %-28s %-19s %5s %11s %7s'
# table_row NAME CACHE OURS REFERENCE RATIO PAIRS RSS EVENTS
table_row() {
  # shellcheck disable=SC2059
  table_rows+=("$(printf "$table_format" "$@")")
}
print_table() {
  # shellcheck disable=SC2059
  printf "$table_format\n" "$1" cache ours "reference (same run)" "ratio (min..max)" pairs "qlm-cmd RSS" events
  printf '%s\n' "${table_rows[@]}"
}

# A paired row: NAME CACHE FIGURE-FUNCTION REF-NAME [RSS] [EVENTS], from $ours_times and $ref_times;
# FIGURE-FUNCTION turns a median time into the figure shown.
paired_row() {
  local name=$1 cache=$2 figure=$3 ref_name=$4 rss=${5:-} events=${6:-}
  local stats om rm q qmin qmax
  stats=$(pair_stats "$ours_times" "$ref_times")
  read -r om rm q qmin qmax <<<"$stats"
  table_row "$name" "$cache" "$("$figure" "$om")" "$ref_name $("$figure" "$rm")" \
    "$q ($qmin..$qmax)" "$(wc -w <<<"$ours_times")" "$rss" "$events"
}
