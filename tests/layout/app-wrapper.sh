#!/usr/bin/env bash
# WebKitWebDriver starts this in place of a browser: the automation build of the program, which
# gets SIGTERM should the driver kill this wrapper, instead of living on.
exec setpriv --pdeathsig TERM -- "$QLM_LAYOUT_BIN/quillmere-companion-automation" "$@" \
  >>"$QLM_LAYOUT_WORK/program.log" 2>&1
