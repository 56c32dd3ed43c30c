#!/usr/bin/env bash
# WebKitWebDriver starts this in place of a browser. It runs the automation build of the program
# (it reads no arguments) and writes its exit code, so that the suite can check how it ended.
# Should the driver kill this wrapper, the program gets SIGTERM instead of living on.
rc=0
setpriv --pdeathsig TERM -- "$QLM_E2E_BIN/quillmere-companion-automation" "$@" \
  >>"$QLM_E2E_WORK/program.log" 2>&1 || rc=$?
echo "$rc" >>"$QLM_E2E_WORK/program-exits.log"
exit "$rc"
