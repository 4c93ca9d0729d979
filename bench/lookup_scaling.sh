#!/usr/bin/env bash
# Lookup scaling table: databases of 1,000, 10,000 and 50,000 users in
# 1,024-byte records, each with logs of 100 and 1,000 dropped carriers
# spread evenly over the users. In every cell build/lostline is timed side
# by side with the large-read and the per-record floor (bench/pread_floor.c
# with reads of 65520 bytes and of one record), and the table gives the bytes the
# lookups read and the cost per KiB read of the program and of the floor.
# As in lookup_bench.sh the program runs as on a later run of the day, its
# notices there from an earlier run today.
#
#   bash bench/lookup_scaling.sh [RUNS]      (best of RUNS, default 3)
#
# Passes when the program's peak resident memory stays below 8 MiB in every
# cell and its cost per KiB read stays flat: in the cells that read at least
# 1 GiB it is within 1.3 times the large-read floor's. Exit code 1 when a
# limit is missed, 2 when something it needs is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need lostline mkfixture pread_floor -- /usr/bin/time

runs="${1:-3}"
reclen=1024

work="$(mktemp -d /tmp/lostline-lookup-scaling.XXXXXX)"
trap 'rm -rf "$work"' EXIT

rows=()
for users in 1000 10000 50000; do
  for drops in 100 1000; do
    cell="$work/u$users-d$drops"
    mkdir -p "$cell"
    cd "$cell"
    bench_lookup_bbs "$users" "$reclen" "$drops"
    cat DB/allusers.DAT > /dev/null
    bytes=$("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen" 65520 | awk '{ print $8 }')
    # The per-record floor of the biggest cell takes some 20 s: once is enough.
    floor1_runs=$runs
    if [ "$bytes" -gt $((4 << 30)) ]; then floor1_runs=1; fi
    kib=$(bench_peak_kib "$build/lostline")
    bench_best "$runs" ":" \
      lostline "'$build/lostline'" \
      floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520"
    prog=${best_ns[lostline]}
    big=${best_ns[floor64k]}
    bench_best "$floor1_runs" ":" floor1 "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen"
    rows+=("$users $drops $bytes $prog $big ${best_ns[floor1]} $kib")
    cd "$work"
    rm -rf "$cell"
  done
done

printf '%s\n' "${rows[@]}" | awk -v runs="$runs" '
BEGIN {
  printf "%7s %6s %10s %12s %12s %12s %9s %9s %8s\n", "users", "drops", "MiB read",
         "lostline ms", "64K floor ms", "1-rec fl. ms", "ns/KiB", "floor ns", "peak MiB"
  ok = 1
}
{
  mib = $3 / 1048576
  printf "%7d %6d %10.0f %12.1f %12.1f %12.1f %9.2f %9.2f %8.1f\n", $1, $2, mib, $4 / 1e6, $5 / 1e6,
         $6 / 1e6, $4 / ($3 / 1024), $5 / ($3 / 1024), $7 / 1024
  if ($7 <= 0 || $7 >= 8192) ok = 0
  if ($3 >= 1073741824 && $4 > 1.3 * $5) ok = 0
}
END {
  printf "(best of %d; the per-record floor once where the lookups read over 4 GiB)\n", runs
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
