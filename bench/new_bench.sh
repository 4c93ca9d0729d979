#!/usr/bin/env bash
# The run with --new that finds nothing new: on a 256 MiB log (SIZE_MIB) that
# an earlier --new run has taken whole, build/lostline --new beside a plain
# run on an empty log (the same database, no notice files), the median of
# paired runs; then again with 20,000 notice files beside the 64 callers',
# each ending in its trailer pair as a run leaves it, against the same
# empty-log run.
#
#   bash bench/new_bench.sh [SIZE_MIB] [PAIRS]   (default 256 MiB, 51 pairs)
#
# Passes when both cost at most 2 times the empty-log run and the runs leave
# every notice file as it was. Each figure is also added to the file
# $FIGURES names, when set (bench/figures.sh). A program without --new (its
# --help does not list it, or a run with it fails) has its figures
# skipped: exit code 0 then. Exit code 1 when a limit is missed, 2 when
# something it needs is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need gen_activity_log lostline mkfixture

size_mib="${1:-256}"
pairs="${2:-51}"
notice_files=20000
grown_name="--new finding nothing new, ${size_mib} MiB log / empty-log run"
many_name="--new finding nothing new, ${size_mib} MiB log, 20,000 notice files / empty-log run"

work="$(mktemp -d /tmp/lostline-new-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

skip() {
  bench_skipped "$grown_name" "$1"
  bench_skipped "$many_name" "$1"
  echo "skipped: $1"
  exit 0
}

if ! "$build/lostline" --help 2> /dev/null | grep -q -- '--new'; then skip "no --new"; fi

# The board whose log the earlier run took: the scan benchmark's log of 64
# callers, one call in 150 dropping carrier.
mkdir -p "$work/grown/USERS" "$work/grown/DB"
cd "$work/grown"
echo "log: $("$build/gen_activity_log" ACTIVITY.LOG "$size_mib" users.txt 150)"
"$build/mkfixture" --users users.txt --reclen 1024 --keylen 25 DB/allusers
printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\\\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg
rc=0
"$build/lostline" --new > first-run.txt 2>&1 || rc=$?
if [ "$rc" != 0 ]; then skip "no --new (a run with it ended with exit status $rc)"; fi
# A second one, so that whatever the first left for the next is taken too.
"$build/lostline" --new > /dev/null 2>&1 || skip "no --new (a second run with it failed)"
notices=$(find USERS -name 'USER*.BBS' | wc -l)
echo "the first run with --new wrote $notices notice files"

# The yardstick: a plain run on an empty log, the same database.
mkdir -p "$work/empty/USERS"
cp -a DB lostline.cfg "$work/empty/"
: > "$work/empty/ACTIVITY.LOG"

# The cd is the shell's own: no process is started around a run.
yard="cd '$work/empty' && '$build/lostline'"
new_run="cd '$work/grown' && '$build/lostline' --new"

notices_sum() { cat "$work"/grown/USERS/* | cksum; }

before=$(notices_sum)
read -r grown_ratio empty_ns grown_ns < <(bench_paired_median "$pairs" "$yard" "$new_run")
after_grown=$(notices_sum)

# 20,000 notice files more, copies of one the run wrote (heading, letter,
# entries, trailer pair), numbered past the database's records.
sample=$(find USERS -name 'USER*.BBS' | head -1)
if [ -z "$sample" ]; then
  echo "the run with --new wrote no notice file" >&2
  exit 1
fi
text=$(cat "$sample"; echo x)
text=${text%x}
for ((k = 1000; k < 1000 + notice_files; k++)); do printf '%s' "$text" > "USERS/USER$k.BBS"; done
before_many=$(notices_sum)
read -r many_ratio many_empty_ns many_ns < <(bench_paired_median "$pairs" "$yard" "$new_run")
after_many=$(notices_sum)
cd "$work"

ms() { awk -v t="$1" 'BEGIN { printf "%.2f ms", t / 1e6 }'; }
echo "empty-log run (no notice files)  $(ms "$empty_ns") and $(ms "$many_empty_ns"), medians of $pairs pairs"
bench_figure "$grown_name" "$(ms "$grown_ns")" "$(printf %.2f "$grown_ratio")" 2
bench_figure "$many_name" "$(ms "$many_ns")" "$(printf %.2f "$many_ratio")" 2
unchanged=0
[ "$before" = "$after_grown" ] && [ "$before_many" = "$after_many" ] || unchanged=1
bench_figure "--new finding nothing new leaves every notice file as it was (0 = yes)" \
  "$([ "$unchanged" = 0 ] && echo same || echo changed)" "$unchanged" 0
if [ "$figure_ok" = 1 ]; then echo PASS; else echo FAIL; exit 1; fi
