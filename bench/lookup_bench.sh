#!/usr/bin/env bash
# Lookup benchmark: a database of 5,000 users in 1,024-byte records and a log
# of 500 dropped carriers spread evenly over the users. Times build/lostline
# side by side with two floors that look the same callers up in the same
# file from record 0, nothing remembered between callers:
# bench/pread_floor.c in positioned reads of 65520 bytes of whole records,
# the same bytes in the same reads as the program, and in one positioned
# read per record.
#
#   bash bench/lookup_bench.sh [RUNS]      (best of RUNS, default 11; the
#                                          per-record floor and the first
#                                          run best of 3)
#
# The program is timed as on a later run of the day: the notices of its
# callers are there from an earlier run today, so each drop appends one
# line, and the time is the lookups' (creating 500 files costs some 40 ms on
# a virtual machine, more than the lookups' margin over the floor; that
# first run is timed too and shown, without a limit).
#
# Passes when the program takes at most 1.3 times the large-read floor and
# at most 0.5 times the per-record floor, its peak resident memory stays
# below 8 MiB and it wrote a notice for every drop. Exit code 1 otherwise,
# 2 when something it needs is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need lostline mkfixture pread_floor -- /usr/bin/time

runs="${1:-11}"
slow_runs=3
users=5000
reclen=1024
drops=500

work="$(mktemp -d /tmp/lostline-lookup-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
bench_lookup_bbs "$users" "$reclen" "$drops"
cat DB/allusers.DAT > /dev/null  # every contender reads from the page cache

echo "large-read floor: $("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen" 65520)"
echo "per-record floor: $("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen")"
# The first run of the day writes every notice afresh.
bench_best "$slow_runs" "rm -f USERS/*" first "'$build/lostline'"
first_ns=${best_ns[first]}
rss_kib=$(bench_peak_kib "$build/lostline")
notices=$(find USERS -name 'USER*.BBS' | wc -l)
bench_best "$slow_runs" ":" floor1 "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen"
floor1_ns=${best_ns[floor1]}
bench_best "$runs" ":" \
  lostline "'$build/lostline'" \
  floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520"

awk -v p="${best_ns[lostline]}" -v f="${best_ns[floor64k]}" -v r="$floor1_ns" \
    -v first="$first_ns" -v m="$rss_kib" -v n="$notices" -v d="$drops" -v runs="$runs" 'BEGIN {
  big = p / f
  one = p / r
  printf "first run of a day  %8.1f ms, %.2f x large-read floor (no limit)\n", first / 1e6, first / f
  printf "lostline            %8.1f ms (best of %d)\n", p / 1e6, runs
  printf "large-read floor    %8.1f ms\n", f / 1e6
  printf "per-record floor    %8.1f ms\n", r / 1e6
  printf "x large-read floor  %8.2f (limit 1.30)\n", big
  printf "x per-record floor  %8.2f (limit 0.50)\n", one
  printf "peak memory         %8.1f MiB (limit 8)\n", m / 1024
  printf "notice files        %8d of %d\n", n, d
  ok = (big <= 1.3 && one <= 0.5 && m > 0 && m < 8192 && n == d)
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
