#!/usr/bin/env bash
# Lookup benchmark: a database of 5,000 users in 1,024-byte records and a log
# of 500 dropped carriers spread evenly over the users. Times build/lostline
# against bench/pread_floor (the same positioned reads, one pread a record)
# and measures the program's peak memory.
#
#   bash bench/lookup_bench.sh [RUNS]      (best of RUNS, default 5)
#
# Passes when the program takes at most 1.3 times the floor's time and its
# peak resident memory stays below 8 MiB. Exit code 1 when it does not.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${BUILD:-build}"
runs="${1:-5}"
users=5000
reclen=1024
drops=500

for prog in lostline mkfixture pread_floor; do
  if [ ! -x "$build/$prog" ]; then
    echo "$build/$prog is missing; build first (make all)" >&2
    exit 2
  fi
done

work="$(mktemp -d /tmp/lostline-lookup-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir USERS DB

awk -v n="$users" 'BEGIN { for (k = 1; k <= n; k++) printf "CALLER %04d\n", k }' > users.txt
"$build/mkfixture" --users users.txt --reclen "$reclen" --keylen 25 DB/allusers

# Callers 10, 20, ..., 5000, visited in a scrambled order (7 is prime to 500).
awk -v d="$drops" -v n="$users" 'BEGIN {
  step = n / d
  for (i = 0; i < d; i++) printf "CALLER %04d\n", ((i * 7) % d + 1) * step
}' > callers.txt
awk '{
  t = sprintf("%02d:%02d", int(NR / 60) % 24, NR % 60)
  printf "%s %s [node 1] connected at 14400 bps              14-Jun-94\r\n", t, $0
  printf "%s Logged on, 60 minutes allowed today\r\n", t
  printf "%s Read 12 new messages in Main Board\r\n", t
  printf "%s DROPPING CARRIER, 41 minutes remaining.\r\n", t
}' callers.txt > ACTIVITY.LOG
printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\\\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg

now_ns() { date +%s%N; }

# Best wall time of $runs runs, in nanoseconds; the notices start afresh.
best_of() {
  local best="" t0 t1 dt
  for ((r = 0; r < runs; r++)); do
    rm -f USERS/*
    t0=$(now_ns)
    "$@" > /dev/null
    t1=$(now_ns)
    dt=$((t1 - t0))
    if [ -z "$best" ] || [ "$dt" -lt "$best" ]; then best=$dt; fi
  done
  echo "$best"
}

floor_out="$("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen")"
echo "floor: $floor_out"
prog_ns=$(best_of "$build/lostline")
notices=$(find USERS -name 'USER*.BBS' | wc -l)
floor_ns=$(best_of "$build/pread_floor" DB/allusers.DAT callers.txt "$reclen")

rm -f USERS/*
rss_kib=$( { /usr/bin/time -f '%M' "$build/lostline" > /dev/null; } 2>&1 | tail -1)

awk -v p="$prog_ns" -v f="$floor_ns" -v m="$rss_kib" -v n="$notices" -v runs="$runs" 'BEGIN {
  ratio = p / f
  printf "lostline     %8.1f ms (best of %d)\n", p / 1e6, runs
  printf "pread floor  %8.1f ms (best of %d)\n", f / 1e6, runs
  printf "ratio        %8.2f (limit 1.30)\n", ratio
  printf "peak memory  %8.1f MiB (limit 8)\n", m / 1024
  printf "notice files %8d\n", n
  ok = (ratio <= 1.3 && m < 8192 && n > 0)
  print (ok ? "PASS" : "FAIL")
  exit ok ? 0 : 1
}'
