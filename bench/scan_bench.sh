#!/usr/bin/env bash
# Scan benchmark: two activity logs of SIZE_MIB (default 256) MiB, 64
# callers; in the first one call in 150 ends in a dropped carrier, in the
# second one call in 10 (many entries appended to each caller's notice).
# For each log, side by side in one run:
#   the scan alone (build/scan_harness: the NextDroppedCarrier loop),
#   the whole program (build/lostline, with a user database of the log's
#   64 callers in 1,024-byte records; the notices removed before each run),
#   grep -F -c bps over the same file.
# Then the peak resident memory of the scan and of the program (GNU time
# -v) and the program's system calls (strace -c): those outside the log's
# reads, per dropped carrier.
#
#   bash bench/scan_bench.sh [SIZE_MIB] [RUNS]      (best of RUNS, default 5)
#
# Passes when, on the first log, the program takes at most 0.5 times grep's
# time and the scan at most 0.8 times, and on both logs the program and the
# scan stay below 8 MiB and every caller gets a notice file. The system
# calls per dropped carrier outside the log's reads are shown without a
# limit: each notice is opened, written and closed for each entry, and the
# time that costs is held against the create floor (lookup_bench.sh), which
# itself makes 5 calls for an entry.
# The second log's times are shown without a limit: the program's time over
# the scan's, divided by the dropped carriers, is the cost of an appended
# entry. The whole program's time on the first log over grep's is also added
# to the file $FIGURES names, when set (bench/figures.sh). Exit code 1 when a
# limit is missed, 2 when something it needs is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need gen_activity_log scan_harness lostline mkfixture -- /usr/bin/time strace grep

size_mib="${1:-256}"
runs="${2:-5}"

# The logs never go into the repository.
work="$(mktemp -d /tmp/lostline-scan-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# measure NAME DROP_ONE_IN: a board in $work/NAME with its log, timed and
# counted; prints one line of figures for the summary.
measure() {
  local name=$1 one_in=$2
  mkdir "$work/$name"
  cd "$work/$name"
  echo "log $name, one call in $one_in dropping carrier, ${size_mib} MiB:" \
       "$("$build/gen_activity_log" ACTIVITY.LOG "$size_mib" users.txt "$one_in")" >&2
  mkdir USERS DB
  "$build/mkfixture" --users users.txt --reclen 1024 --keylen 25 DB/allusers
  printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg
  cat ACTIVITY.LOG > /dev/null  # every contender reads from the page cache

  local scan_out drops
  scan_out=$("$build/scan_harness" ACTIVITY.LOG)
  drops=$(awk '{ print $2 }' <<< "$scan_out")

  bench_best "$runs" "rm -f USERS/*" \
    scan "'$build/scan_harness' ACTIVITY.LOG" \
    lostline "'$build/lostline'" \
    grep "grep -F -c bps ACTIVITY.LOG"
  rm -f USERS/*
  "$build/lostline" > /dev/null
  local notices expected_notices scan_kib prog_kib
  notices=$(find USERS -name 'USER*.BBS' | wc -l)
  expected_notices=$(sort -u users.txt | wc -l)

  scan_kib=$(bench_peak_kib "$build/scan_harness" ACTIVITY.LOG)
  rm -f USERS/*
  prog_kib=$(bench_peak_kib "$build/lostline")

  # System calls of one run from fresh notices: all of them, and the reads
  # of the log alone (-P keeps the calls on that file).
  rm -f USERS/*
  strace -f -c -o strace-all.txt "$build/lostline" > /dev/null
  rm -f USERS/*
  strace -f -c -P "$work/$name/ACTIVITY.LOG" -o strace-log.txt "$build/lostline" > /dev/null
  local total_calls log_reads
  total_calls=$(awk '$NF == "total" { print $4 }' strace-all.txt)
  log_reads=$(awk '$NF == "pread64" || $NF == "read" { n += $4 } END { print n + 0 }' strace-log.txt)
  {
    echo "system calls of the whole program on log $name (strace -c):"
    awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { printf "  %-16s %8d\n", $NF, $4 }' strace-all.txt |
      sort -k2 -nr | head -8
    echo "  log reads        $(printf %8d "$log_reads")"
  } >&2
  echo "$name ${best_ns[scan]} ${best_ns[lostline]} ${best_ns[grep]} $scan_kib $prog_kib" \
       "$notices $expected_notices $total_calls $log_reads $drops"
  cd "$work"
}

rows=()
rows+=("$(measure few 150)")
rows+=("$(measure many 10)")

read -r _ _ few_prog few_grep _ <<< "${rows[0]}"
bench_figure "whole run, ${size_mib} MiB log of 1 call in 150 dropping / grep -F -c bps" \
  "$(awk -v p="$few_prog" 'BEGIN { printf "%.1f ms", p / 1e6 }')" \
  "$(awk -v p="$few_prog" -v g="$few_grep" 'BEGIN { printf "%.2f", p / g }')" 0.5

printf '%s\n' "${rows[@]}" | awk -v runs="$runs" '
BEGIN { ok = 1 }
{
  name = $1; s = $2; p = $3; g = $4; sm = $5; pm = $6; n = $7; en = $8; total = $9; logr = $10; d = $11
  scan = s / g
  prog = p / g
  per_drop = (total - logr) / d
  printf "log %s: %d dropped carriers, %d notice files of %d callers\n", name, d, n, en
  printf "  grep -F -c bps   %8.1f ms (best of %d)\n", g / 1e6, runs
  if (name == "few") {
    printf "  scan             %8.1f ms, %.2f x grep (limit 0.80), peak %.1f MiB (limit 8)\n", s / 1e6, scan, sm / 1024
    printf "  lostline         %8.1f ms, %.2f x grep (limit 0.50), peak %.1f MiB (limit 8)\n", p / 1e6, prog, pm / 1024
    if (scan > 0.8 || prog > 0.5) ok = 0
  } else {
    printf "  scan             %8.1f ms, %.2f x grep, peak %.1f MiB (limit 8)\n", s / 1e6, scan, sm / 1024
    printf "  lostline         %8.1f ms, %.2f x grep, peak %.1f MiB (limit 8)\n", p / 1e6, prog, pm / 1024
    printf "  per dropped carrier, lostline over the scan: %.2f us\n", (p - s) / d / 1e3
  }
  printf "  system calls     %8d, %d of them log reads: %.2f per dropped carrier\n", total, logr, per_drop
  if (sm <= 0 || sm >= 8192 || pm <= 0 || pm >= 8192 || n != en) ok = 0
}
END {
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
