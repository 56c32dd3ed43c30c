#!/usr/bin/env bash
# WebKitWebDriver starts this in place of a browser: the automation build of the program on the
# client's cores (its web processes inherit them). Should the driver kill this wrapper, the
# program gets SIGTERM instead of living on.
# shellcheck disable=SC2086
exec taskset -c "$QLM_PF_CLIENT_CPUS" env ${QLM_PF_APP_ENV:-} setpriv --pdeathsig TERM -- \
  "$QLM_PF_BIN/quillmere-companion-automation" "$@" >>"$QLM_PF_WORK/program.log" 2>&1
