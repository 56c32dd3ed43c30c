#!/usr/bin/env bash
# qlm-embed-assets page FOLDER: the keys are the entries' own paths in the folder; a link that
# leads outside the folder fails the step and writes no table; with --keys, so does a file that is
# not one of the page's. qlm-embed-assets links: the page's sources (public/ included, which the
# bundler copies following links) hold no link leading out of the page's folder.
#   page-folder-links.sh <tool> [<the page's keys>...]
set -uo pipefail
tool=$1
shift
page_keys=("$@")
[ ${#page_keys[@]} -gt 0 ] || page_keys=(/index.html /assets/app.js)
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

# The page's sources as the build checks them before bundling: a link in public/ to a file or a
# folder outside the page's folder fails; links that stay inside pass.
for how in sound file folder sibling nested; do
  ui="$work/ui-$how"
  mkdir -p "$ui/src" "$ui/public/deep"
  echo '<!doctype html>' >"$ui/index.html"
  echo 'export {}' >"$ui/src/main.ts"
  echo '<svg/>' >"$ui/public/page-icon.svg"
  ln -s ../src/main.ts "$ui/public/inside.ts"
  case $how in
    file) ln -s "$outside" "$ui/public/leak.txt" ;;
    folder) ln -s "$work/elsewhere" "$ui/public/leakdir" ;;
    sibling) echo secret >"$work/ui-$how-x" && ln -s "../../ui-$how-x" "$ui/public/peek" ;;
    nested) ln -s "$outside" "$ui/public/deep/leak.txt" ;;
  esac
  if "$tool" links "$ui" src public index.html 2>"$work/ui-$how.err"; then
    [ $how = sound ] || fail "a link in public/ leading outside ($how) passed the check"
  else
    if [ $how = sound ]; then
      fail "sound sources were refused: $(cat "$work/ui-$how.err")"
    else
      grep -q "leads outside the page folder" "$work/ui-$how.err" ||
        fail "(public/, $how) says: $(cat "$work/ui-$how.err")"
    fi
  fi
done

# What the bundler made of such a link: a plain file beside the page's own. With the page's keys
# the step refuses it; the page's files alone are embedded.
page="$work/built"
for key in "${page_keys[@]}"; do
  mkdir -p "$(dirname "$page$key")" && echo "content of $key" >"$page$key"
done
if ! "$tool" page "$page" "$work/built.cpp" test::built --keys "${page_keys[@]}" 2>"$work/built.err"; then
  fail "the page's own files were refused: $(cat "$work/built.err")"
fi
for extra in /leak.txt /leakdir/s.txt; do
  rm -f "$work/extra.cpp"
  mkdir -p "$(dirname "$page$extra")" && echo secret >"$page$extra"
  if "$tool" page "$page" "$work/extra.cpp" test::built --keys "${page_keys[@]}" 2>"$work/extra.err"; then
    fail "a file outside the page's keys ($extra) was embedded"
  else
    grep -qF "asset $extra in" "$work/extra.err" && grep -q "is not one of the page's files" "$work/extra.err" ||
      fail "($extra) says: $(cat "$work/extra.err")"
    [ ! -s "$work/extra.cpp" ] || fail "($extra) a table was written"
  fi
  rm -rf "$page/leak.txt" "$page/leakdir"
done

if ((failures)); then
  echo "embed page folder links: $failures failed" >&2
  exit 1
fi
echo "embed page folder links: all passed"
