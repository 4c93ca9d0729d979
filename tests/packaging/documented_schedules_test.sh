#!/bin/bash
# Runs what the installed documents schedule: each crontab line with --new
# (README.md, docs/scheduling.md), as cron would run it, and the command of
# the installed lostline.service in its WorkingDirectory, on a copy of the
# installed demo board laid out as the documents' board in /srv/bbs. Each
# leaves the demo's notices, and a second run of a crontab line, with
# nothing new in the log, changes none of them. Skipped (77) while the
# program has no --new.
#   documented_schedules_test.sh SOURCE_DIR BUILD_DIR LOSTLINE
set -euo pipefail
src=${1:?} build=${2:?} lostline=${3:?}
if ! "$lostline" --help | grep -q -- '--new'; then
  echo "lostline has no --new yet"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
doc=$prefix/share/doc/lostline
board=$scratch/srv/bbs
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The documents' board in /srv/bbs, here in $board: the demo's log and
# database, an empty USERS, and the README's lostline.cfg in lostline/.
new_board() {
  rm -rf "$board"
  mkdir -p "$board/lostline" "$board/USERS"
  cp -r "$doc/demo/LOGS" "$doc/demo/DB" "$board/"
  awk '$0 == "    $ cat /srv/bbs/lostline/lostline.cfg" { inside = 1; next }
       inside && substr($0, 1, 4) != "    " { exit }
       inside { printf "%s\r\n", substr($0, 5) }' "$doc/README.md" |
    sed "s#/srv/bbs#$board#" >"$board/lostline/lostline.cfg"
  [ "$(wc -l <"$board/lostline/lostline.cfg")" -eq 5 ] || fail "the README's lostline.cfg is not five lines"
}

# The demo log's notices, in USERS; SAY names what ran.
expect_notices() {
  for n in USER3.BBS USER5.BBS USER6.BBS; do
    [ -f "$board/USERS/$n" ] || fail "$1 wrote no $n"
  done
  [ -f "$board/lostline/lostline.pos" ] || fail "$1 kept no lostline.pos beside lostline.cfg"
}

on_board() { sed -e "s#/srv/bbs#$board#g" -e "s#/usr/local/bin/lostline#$lostline#g" <<<"$1"; }

crontab_lines=$(grep -hE '^ {4,}([0-9*/,-]+ ){5} *[^ ].*--new' "$doc/README.md" "$doc/docs/scheduling.md")
[ "$(grep -c . <<<"$crontab_lines")" -ge 2 ] || fail "fewer than two documented crontab lines run --new"
while IFS= read -r line; do
  # The command after the five fields, with cron's one rewrite: \% is %.
  command=$(sed -E 's/^ *([^ ]+ +){5}//; s/\\%/%/g' <<<"$line")
  new_board
  status=0
  (cd "$scratch" && sh -c "$(on_board "$command")") || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status from: $line"
  expect_notices "$line"
  logs=("$board"/lostline/lostline*.log)
  [ -f "${logs[0]}" ] || fail "no lostline*.log in the board's directory after: $line"
  ! compgen -G "$board/lostline/*[%\\\\]*" >/dev/null || fail "a file named with % or \\ after: $line"
  cp -r "$board/USERS" "$scratch/before"
  (cd "$scratch" && sh -c "$(on_board "$command")") || fail "the second run failed: $line"
  diff -r "$scratch/before" "$board/USERS" || fail "a second run with nothing new changed the notices: $line"
  rm -rf "$scratch/before"
done <<<"$crontab_lines"

# The service's one command, in its directory, as systemd runs it: the
# words as they stand, no shell.
unit=$doc/examples/systemd/lostline.service
workdir=$(sed -n 's/^WorkingDirectory=//p' "$unit")
read -r -a exec_words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
[ "${exec_words[0]}" = lostline ] || fail "lostline.service runs ${exec_words[0]}, not lostline from the search path"
new_board
(cd "$(on_board "$workdir")" && "$lostline" "${exec_words[@]:1}") >/dev/null || fail "lostline.service's command failed"
expect_notices lostline.service

[ "$failed" -eq 0 ] || exit 1
echo "the documented crontab lines and lostline.service run lostline --new on the board"
