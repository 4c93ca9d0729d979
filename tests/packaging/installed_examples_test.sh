#!/bin/bash
# Installs the build into a scratch prefix, as `make install` does, and
# checks the scheduling examples that land there: each unit installed, the
# page shows each one as installed, byte for byte, the units pass
# systemd-analyze verify (where it is at hand), every path the installed
# documents name in the documentation directory is installed, and no
# documented crontab line holds a bare %.
#   installed_examples_test.sh SOURCE_DIR BUILD_DIR LOSTLINE
set -euo pipefail
src=${1:?} build=${2:?} lostline=${3:?}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
doc=$prefix/share/doc/lostline
page=$doc/docs/scheduling.md
units=(lostline.service lostline.timer lostline.path)
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The indented block of a markdown page that starts with a line beginning
# FIRST (indented too), up to the first line that is not indented, without the
# indent and the blank lines at its end.
block() {
  awk -v first="    $2" '
    !inside && index($0, first) == 1 { inside = 1 }
    inside && $0 != "" && substr($0, 1, 4) != "    " { exit }
    inside { lines[n++] = $0 }
    END { while (n > 0 && lines[n - 1] == "") n--
          for (i = 0; i < n; i++) print substr(lines[i], 5) }' "$1"
}

[ -f "$page" ] || { echo "FAIL: docs/scheduling.md is not installed" >&2; exit 1; }
for unit in "${units[@]}"; do
  installed=$doc/examples/systemd/$unit
  if [ ! -f "$installed" ]; then
    fail "$unit is not installed in ${doc#"$prefix"/}/examples/systemd"
    continue
  fi
  shown=$(block "$page" "# $unit: ")
  [ -n "$shown" ] || fail "docs/scheduling.md does not show $unit"
  diff <(printf '%s\n' "$shown") "$installed" >"$scratch/diff" ||
    { cat "$scratch/diff" >&2; fail "docs/scheduling.md shows $unit otherwise than it is installed"; }
done

# The scheduled task the page shows is the one the Windows zip ships.
task=$(grep -v -e '^@echo off$' -e '^rem ' "$src/packaging/windows/lostline-task.cmd")
[ "$(grep -c . <<<"$task")" -eq 1 ] || fail "lostline-task.cmd holds more than one command"
grep -qxF "    $task" "$page" || fail "docs/scheduling.md does not show the task of lostline-task.cmd: $task"

# Paths in the documentation directory that the installed documents name,
# from the package (/usr) or make install (/usr/local), must be installed.
named=$(grep -ohE '/usr(/local)?/share/doc/lostline(/[^` )"]*)?' "$doc"/README.md "$doc"/docs/*.md |
        sed -E 's#^/usr(/local)?/share/doc/lostline##; s#[.,;:]+$##' | sort -u)
for path in $named; do
  compgen -G "$doc$path" >/dev/null || fail "a document names /usr/share/doc/lostline$path, which is not installed"
done
grep -qx /examples/systemd/lostline.\\* <<<"$named" || fail "no document names the installed units"

# Cron ends a command at a bare % and feeds the rest to it as input.
crontab_lines=$(grep -hE '^ {4,}([0-9*/,-]+ ){5} *[^ ]' "$doc"/README.md "$doc"/docs/*.md || true)
[ "$(grep -c -- --new <<<"$crontab_lines")" -ge 2 ] || fail "fewer than two documented crontab lines run --new"
while IFS= read -r line; do
  if grep -qP '(?<!\\)%' <<<"$line"; then fail "a documented crontab line holds a bare %: $line"; fi
done <<<"$crontab_lines"
grep -qF '\%' <<<"$crontab_lines" || fail "no documented crontab line shows how a % is written"

# The units as systemd reads them. The program is found in the build,
# the page its Documentation= names in the scratch prefix.
if command -v systemd-analyze >/dev/null; then
  mkdir "$scratch/units"
  cp "${units[@]/#/$doc/examples/systemd/}" "$scratch/units/"
  sed -i "s#^ExecStart=lostline #ExecStart=$lostline #" "$scratch/units/lostline.service"
  grep -q "^ExecStart=$lostline --new\$" "$scratch/units/lostline.service" ||
    fail "lostline.service does not run lostline --new"
  man=(--man=no)
  if command -v man >/dev/null; then man=(); fi
  if ! (cd "$scratch/units" && MANPATH=$prefix/share/man systemd-analyze verify "${man[@]}" "${units[@]/#/./}") \
    >"$scratch/verify" 2>&1 || [ -s "$scratch/verify" ]; then
    cat "$scratch/verify" >&2
    fail "systemd-analyze verify finds fault with the units"
  fi
else
  echo "systemd-analyze is not at hand: the units' syntax is left unchecked"
fi

[ "$failed" -eq 0 ] || exit 1
echo "the units, the task and the crontab lines are installed as docs/scheduling.md shows them"
