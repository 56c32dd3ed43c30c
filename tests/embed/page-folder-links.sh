#!/usr/bin/env bash
# qlm-embed-assets page FOLDER: the keys are the entries' own paths in the folder; a link that
# leads outside the folder fails the step and writes no table.
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

make_page() { # folder
  mkdir -p "$1/assets"
  echo '<!doctype html><title>t</title>' >"$1/index.html"
  echo 'console.log(1)' >"$1/assets/app.js"
}

# A sound folder, with a link that stays inside: the link is embedded under its own name.
page="$work/good"
make_page "$page"
ln -s app.js "$page/assets/alias.js"
if "$tool" page "$page" "$work/good.cpp" test::good 2>"$work/good.err"; then
  keys=$(sed -n '/kAssets\[\] = {/,/^};/p' "$work/good.cpp" | grep -o '{"/[^"]*"' |
    sed 's/^{"//; s/"$//' | sort | tr '\n' ' ')
  [ "$keys" = "/assets/alias.js /assets/app.js /index.html " ] || fail "keys of a sound folder: $keys"
else
  fail "a sound folder was refused: $(cat "$work/good.err")"
fi

# Links that lead out of the folder: to a file, through a linked folder, and a link to a file
# beside the folder whose name starts like the folder's.
outside="$work/outside-secret"
echo secret >"$outside"
mkdir -p "$work/elsewhere" && echo secret >"$work/elsewhere/x.txt"
for how in file folder sibling; do
  page="$work/bad-$how"
  make_page "$page"
  case $how in
    file) ln -s "$outside" "$page/hostname" ;;
    folder) ln -s "$work/elsewhere" "$page/assets/more" ;;
    sibling) echo secret >"$work/bad-$how-x" && ln -s "../bad-$how-x" "$page/peek" ;;
  esac
  if "$tool" page "$page" "$work/bad-$how.cpp" test::bad 2>"$work/bad-$how.err"; then
    fail "a link leading outside ($how) was embedded"
  else
    grep -q "leads outside the page folder" "$work/bad-$how.err" ||
      fail "($how) says: $(cat "$work/bad-$how.err")"
    [ ! -s "$work/bad-$how.cpp" ] || fail "($how) a table was written"
  fi
done

if ((failures)); then
  echo "embed page folder links: $failures failed" >&2
  exit 1
fi
echo "embed page folder links: all passed"
