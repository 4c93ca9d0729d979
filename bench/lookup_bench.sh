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
#                                          per-record floor best of 3)
#
# The program is timed as on a later run of the day: the notices of its
# callers are there from an earlier run today, so each drop appends one
# line and the trailer pass one more. Its first run of the day, which
# creates the 500 notice files, is timed as well. Beside them the notice
# floor: the large-read floor adding the same entries and trailers to the
# same files in the fewest system calls (bench/pread_floor.c with a notice
# directory), for what no program could save.
#
# Passes when the program takes at most 1.15 times the large-read floor (at
# most 1.4 times on its first run of the day) and at most 0.5 times the
# per-record floor, its peak resident memory stays below 8 MiB and it wrote
# a notice for every drop. Exit code 1 otherwise, 2 when something it needs
# is missing.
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
# The first run of the day writes every notice afresh; side by side with
# the floor, as the later runs.
bench_best "$runs" "rm -f USERS/*" \
  first "'$build/lostline'" \
  floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520"
first_ns=${best_ns[first]}
first_floor_ns=${best_ns[floor64k]}
rss_kib=$(bench_peak_kib "$build/lostline")
notices=$(find USERS -name 'USER*.BBS' | wc -l)
bench_best "$slow_runs" ":" floor1 "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen"
floor1_ns=${best_ns[floor1]}
bench_best "$runs" ":" \
  lostline "'$build/lostline'" \
  floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520" \
  notices "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520 USERS"

awk -v p="${best_ns[lostline]}" -v f="${best_ns[floor64k]}" -v r="$floor1_ns" -v nf="${best_ns[notices]}" \
    -v first="$first_ns" -v ff="$first_floor_ns" -v m="$rss_kib" -v n="$notices" -v d="$drops" -v runs="$runs" 'BEGIN {
  big = p / f
  one = p / r
  printf "first run of a day  %8.1f ms, %.2f x large-read floor (limit 1.40; floor %.1f ms)\n", first / 1e6, first / ff, ff / 1e6
  printf "lostline            %8.1f ms (best of %d)\n", p / 1e6, runs
  printf "large-read floor    %8.1f ms\n", f / 1e6
  printf "per-record floor    %8.1f ms\n", r / 1e6
  printf "notice floor        %8.1f ms, %.2f x large-read floor; lostline %.2f x it\n", nf / 1e6, nf / f, p / nf
  printf "x large-read floor  %8.2f (limit 1.15)\n", big
  printf "x per-record floor  %8.2f (limit 0.50)\n", one
  printf "peak memory         %8.1f MiB (limit 8)\n", m / 1024
  printf "notice files        %8d of %d\n", n, d
  ok = (big <= 1.15 && first / ff <= 1.4 && one <= 0.5 && m > 0 && m < 8192 && n == d)
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
