#!/usr/bin/env bash
# Scan benchmark: an activity log of SIZE_MIB (default 256) MiB with a dropped
# carrier every few thousand lines. Times the scan alone (build/scan_harness:
# the NextDroppedCarrier loop over the log) against `grep -F -c bps` over the
# same file, and measures the scan's peak memory. When build/lostline and
# build/mkfixture are there, the whole program is also timed on the log with
# a user database of the log's 64 callers.
#
#   bash bench/scan_bench.sh [SIZE_MIB] [RUNS]      (best of RUNS, default 3)
#
# Passes when the scan takes at most 2 times grep's time and its peak
# resident memory stays below 8 MiB. Exit code 1 when it does not.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${BUILD:-build}"
size_mib="${1:-256}"
runs="${2:-3}"

for prog in gen_activity_log scan_harness; do
  if [ ! -x "$build/$prog" ]; then
    echo "$build/$prog is missing; build first (make all)" >&2
    exit 2
  fi
done

# The log never goes into the repository.
work="$(mktemp -d /tmp/lostline-scan-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating ${size_mib} MiB: $("$build/gen_activity_log" ACTIVITY.LOG "$size_mib" users.txt)"
cat ACTIVITY.LOG > /dev/null  # every contender reads from the page cache

now_ns() { date +%s%N; }

# Best wall time of $runs runs, in nanoseconds. $before runs ahead of each.
# Output goes to a file: grep writing to /dev/null stops at its first match.
before=":"
best_of() {
  local best="" t0 t1 dt
  for ((r = 0; r < runs; r++)); do
    eval "$before"
    t0=$(now_ns)
    "$@" > out.txt
    t1=$(now_ns)
    dt=$((t1 - t0))
    if [ -z "$best" ] || [ "$dt" -lt "$best" ]; then best=$dt; fi
  done
  echo "$best"
}

# Peak resident memory in KiB of one run of the command.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    { /usr/bin/time -f '%M' "$@" > /dev/null; } 2>&1 | tail -1
  else
    # The harness reports its own getrusage figure; other programs go unmeasured.
    if [ "$1" = "$build/scan_harness" ]; then
      "$@" | awk '{ print $6 }'
    else
      echo 0
    fi
  fi
}

echo "scan: $("$build/scan_harness" ACTIVITY.LOG)"
scan_ns=$(best_of "$build/scan_harness" ACTIVITY.LOG)
grep_ns=$(best_of grep -F -c bps ACTIVITY.LOG)
scan_kib=$(peak_kib "$build/scan_harness" ACTIVITY.LOG)

prog_line="lostline     skipped (build/lostline or build/mkfixture missing)"
if [ -x "$build/lostline" ] && [ -x "$build/mkfixture" ]; then
  mkdir USERS DB
  "$build/mkfixture" --users users.txt --reclen 1024 --keylen 25 DB/allusers
  printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg
  before="rm -f USERS/*"
  prog_ns=$(best_of "$build/lostline")
  notices=$(find USERS -name 'USER*.BBS' | wc -l)
  rm -f USERS/*
  prog_kib=$(peak_kib "$build/lostline")
  prog_line=$(awk -v p="$prog_ns" -v g="$grep_ns" -v m="$prog_kib" -v n="$notices" -v runs="$runs" \
    'BEGIN { printf "lostline     %8.1f ms (best of %d), %.2f x grep, peak %.1f MiB, %d notice files",
             p / 1e6, runs, p / g, m / 1024, n }')
fi

awk -v s="$scan_ns" -v g="$grep_ns" -v m="$scan_kib" -v runs="$runs" -v prog="$prog_line" 'BEGIN {
  ratio = s / g
  printf "scan         %8.1f ms (best of %d)\n", s / 1e6, runs
  printf "grep -F -c   %8.1f ms (best of %d)\n", g / 1e6, runs
  printf "ratio        %8.2f (limit 2.00)\n", ratio
  printf "peak memory  %8.1f MiB (limit 8)\n", m / 1024
  print prog
  ok = (ratio <= 2.0 && m > 0 && m < 8192)
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
