#!/usr/bin/env bash
# Scan benchmark: an activity log of SIZE_MIB (default 256) MiB, 64 callers,
# one call in 150 ending in a dropped carrier. Side by side in one run:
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
# Passes when the program takes at most 1.0 times grep's time and the scan
# at most 0.8 times, both stay below 8 MiB, and the program makes at most 8
# system calls per dropped carrier outside the log's reads. Exit code 1 when
# a limit is missed, 2 when something it needs is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need gen_activity_log scan_harness lostline mkfixture -- /usr/bin/time strace grep

size_mib="${1:-256}"
runs="${2:-5}"

# The log never goes into the repository.
work="$(mktemp -d /tmp/lostline-scan-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating ${size_mib} MiB: $("$build/gen_activity_log" ACTIVITY.LOG "$size_mib" users.txt)"
mkdir USERS DB
"$build/mkfixture" --users users.txt --reclen 1024 --keylen 25 DB/allusers
printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg
cat ACTIVITY.LOG > /dev/null  # every contender reads from the page cache

scan_out=$("$build/scan_harness" ACTIVITY.LOG)
echo "scan: $scan_out"
drops=$(awk '{ print $2 }' <<< "$scan_out")

bench_best "$runs" "rm -f USERS/*" \
  scan "'$build/scan_harness' ACTIVITY.LOG" \
  lostline "'$build/lostline'" \
  grep "grep -F -c bps ACTIVITY.LOG"
rm -f USERS/*
"$build/lostline" > /dev/null
notices=$(find USERS -name 'USER*.BBS' | wc -l)
expected_notices=$(sort -u users.txt | wc -l)

scan_kib=$(bench_peak_kib "$build/scan_harness" ACTIVITY.LOG)
rm -f USERS/*
prog_kib=$(bench_peak_kib "$build/lostline")

# System calls of one run from fresh notices: all of them, and the reads of
# the log alone (-P keeps the calls on that file).
rm -f USERS/*
strace -f -c -o strace-all.txt "$build/lostline" > /dev/null
rm -f USERS/*
strace -f -c -P "$work/ACTIVITY.LOG" -o strace-log.txt "$build/lostline" > /dev/null
total_calls=$(awk '$NF == "total" { print $4 }' strace-all.txt)
log_reads=$(awk '$NF == "pread64" || $NF == "read" { n += $4 } END { print n + 0 }' strace-log.txt)
echo "system calls of the whole program (strace -c):"
awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { printf "  %-16s %8d\n", $NF, $4 }' strace-all.txt | sort -k2 -nr | head -8
echo "  log reads        $(printf %8d "$log_reads")"

awk -v s="${best_ns[scan]}" -v p="${best_ns[lostline]}" -v g="${best_ns[grep]}" \
    -v sm="$scan_kib" -v pm="$prog_kib" -v n="$notices" -v en="$expected_notices" \
    -v total="$total_calls" -v logr="$log_reads" -v d="$drops" -v runs="$runs" 'BEGIN {
  scan = s / g
  prog = p / g
  per_drop = (total - logr) / d
  printf "grep -F -c bps     %8.1f ms (best of %d)\n", g / 1e6, runs
  printf "scan               %8.1f ms, %.2f x grep (limit 0.80), peak %.1f MiB (limit 8)\n", s / 1e6, scan, sm / 1024
  printf "lostline           %8.1f ms, %.2f x grep (limit 1.00), peak %.1f MiB (limit 8)\n", p / 1e6, prog, pm / 1024
  printf "system calls       %8d, %d of them log reads: %.2f per dropped carrier (limit 8)\n", total, logr, per_drop
  printf "notice files       %8d of %d callers, %d dropped carriers\n", n, en, d
  ok = (scan <= 0.8 && prog <= 1.0 && sm > 0 && sm < 8192 && pm > 0 && pm < 8192 && per_drop <= 8 && n == en)
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
