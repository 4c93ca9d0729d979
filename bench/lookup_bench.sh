#!/usr/bin/env bash
# Lookup benchmark: a database of 5,000 users in 1,024-byte records and a log
# of 500 dropped carriers spread evenly over the users. Times build/lostline
# side by side with floors that look the same callers up in the same file
# from record 0, nothing remembered between callers (bench/pread_floor.c):
# in positioned reads of 65520 bytes of whole records, the same bytes in the
# same reads as the program (the large-read floor), and in one positioned
# read per record (the per-record floor).
#
#   bash bench/lookup_bench.sh [RUNS]      (best of RUNS, default 21; the
#                                          per-record floor best of 3)
#
# The later run of the day: the notices of its callers are there from an
# earlier run today, so each drop appends one line and the trailer pass one
# more. Beside it the notice floor, the large-read floor adding the same
# entries and trailers to the same files in the fewest calls
# (bench/pread_floor.c with a notice directory).
# The first run of the day creates the 500 notice files; beside it the
# create floor (bench/notice_floor.c), which does the run's whole file work
# in the fewest calls and whose notices must be the program's, byte for
# byte.
# A second board: 500 callers who drop carrier 10 times each (5,000 drops,
# records of 128 bytes so that the notices' share shows), first and later
# run, beside the create floor.
# The empty log, beside a program that only opens and reads the files such
# a run must read (bench/open_floor.c): the median of paired runs.
# Peak memory with 20,000 notice files: 20,000 callers of a database of
# 20,000 users (records of 64 bytes) on their first run and on a later one.
#
# The callers' names vary in length, as a board's do (bench_names).
#
# The create floor is the yardstick. Passes when on the first board a later
# run takes at most 1.20 times the create floor and a first run at most 1.25
# times (the second board's are shown with no limit: it is the board where
# keeping a notice open between its entries shows); on the empty log at
# most 2.5 times the open-and-read program; when peak resident memory stays
# at most 8 MiB, also with 20,000 notice files; and when every caller has a
# notice file, the same bytes as the create floor's. The large-read and the per-record floor are shown beside, with no
# limit. Each figure is also added to the file $FIGURES names, when set
# (bench/figures.sh). Exit code 1 otherwise, 2 when something it needs is
# missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_need lostline mkfixture pread_floor notice_floor open_floor -- /usr/bin/time

runs="${1:-21}"
slow_runs=3
paired_rounds=101
users=5000
reclen=1024
drops=500

work="$(mktemp -d /tmp/lostline-lookup-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

lostline="'$build/lostline'"
create_floor="'$build/notice_floor' DB/allusers.DAT drops.txt \$reclen FLOOR 'BENCH SYSOP' 'BENCH BOARD'"

# The program's notices and the create floor's, byte for byte: "same" or
# the first difference.
same_notices() {
  diff -rq USERS FLOOR > bench-diff.txt 2>&1 && echo same || head -1 bench-diff.txt
}

# --- the first board ---
mkdir "$work/main"
cd "$work/main"
bench_lookup_bbs "$users" "$reclen" "$drops"
mkdir FLOOR
cat DB/allusers.DAT > /dev/null  # every contender reads from the page cache
echo "large-read floor: $("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen" 65520)"
echo "per-record floor: $("$build/pread_floor" DB/allusers.DAT callers.txt "$reclen")"

bench_best "$runs" "rm -f USERS/* FLOOR/*" \
  first "$lostline" \
  create "$create_floor" \
  floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520"
first_ns=${best_ns[first]}
first_create_ns=${best_ns[create]}
first_floor_ns=${best_ns[floor64k]}
rm -f USERS/* FLOOR/*
rss_kib=$(bench_peak_kib "$build/lostline")
eval "$create_floor" > /dev/null
first_same=$(same_notices)
notices=$(find USERS -name 'USER*.BBS' | wc -l)
expected_notices=$(sort -u callers.txt | wc -l)

bench_best "$slow_runs" ":" floor1 "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen"
floor1_ns=${best_ns[floor1]}
# The notice floor appends to a copy of its own.
cp -a USERS NOTICES
bench_best "$runs" ":" \
  lostline "$lostline" \
  floor64k "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520" \
  notices "'$build/pread_floor' DB/allusers.DAT callers.txt $reclen 65520 NOTICES" \
  create "$create_floor"
later_same=$(same_notices)

# --- the board of 500 callers who drop 10 times each ---
reclen=128  # the create floor's too
mkdir "$work/repeat"
cd "$work/repeat"
bench_lookup_bbs "$users" "$reclen" "$drops" 10
mkdir FLOOR
cat DB/allusers.DAT > /dev/null
bench_best "$runs" "rm -f USERS/* FLOOR/*" rep_first "$lostline" rep_first_create "$create_floor"
rm -f USERS/* FLOOR/*
rep_rss_kib=$(bench_peak_kib "$build/lostline")
eval "$create_floor" > /dev/null
bench_best "$runs" ":" rep_later "$lostline" rep_later_create "$create_floor"
rep_same=$(same_notices)
rep_notices=$(find USERS -name 'USER*.BBS' | wc -l)

# --- the empty log ---
mkdir "$work/empty"
cd "$work/empty"
cp -a "$work/main/DB" "$work/main/lostline.cfg" .
mkdir USERS
: > ACTIVITY.LOG
read -r empty_ratio empty_floor_ns empty_ns < <(bench_paired_median "$paired_rounds" "'$build/open_floor'" "$lostline")

# --- 20,000 notice files ---
mkdir "$work/many"
cd "$work/many"
bench_lookup_bbs 20000 64 20000
cat DB/allusers.DAT > /dev/null
many_first_kib=$(bench_peak_kib "$build/lostline")
many_later_kib=$(bench_peak_kib "$build/lostline")
many_notices=$(find USERS -name 'USER*.BBS' | wc -l)
cd "$work"

awk -v p="${best_ns[lostline]}" -v f="${best_ns[floor64k]}" -v r="$floor1_ns" -v nf="${best_ns[notices]}" \
    -v lc="${best_ns[create]}" -v first="$first_ns" -v fc="$first_create_ns" -v ff="$first_floor_ns" \
    -v rf="${best_ns[rep_first]}" -v rfc="${best_ns[rep_first_create]}" \
    -v rl="${best_ns[rep_later]}" -v rlc="${best_ns[rep_later_create]}" \
    -v eq="$empty_ratio" -v ef="$empty_floor_ns" -v e="$empty_ns" \
    -v m="$rss_kib" -v rm="$rep_rss_kib" -v mf="$many_first_kib" -v ml="$many_later_kib" \
    -v n="$notices" -v en="$expected_notices" -v rn="$rep_notices" -v mn="$many_notices" \
    -v s1="$first_same" -v s2="$later_same" -v s3="$rep_same" -v runs="$runs" -v pr="$paired_rounds" 'BEGIN {
  peak = m; if (rm > peak) peak = rm
  manypeak = mf; if (ml > manypeak) manypeak = ml
  printf "500 callers, 5,000 users of 1 KiB (best of %d):\n", runs
  printf "  later run         %8.1f ms, %.2f x create floor (limit 1.20; floor %.1f ms)\n", p / 1e6, p / lc, lc / 1e6
  printf "  first run         %8.1f ms, %.2f x create floor (limit 1.25; floor %.1f ms)\n", first / 1e6, first / fc, fc / 1e6
  printf "  large-read floor  %8.1f ms: later run %.2f x it, create floor %.2f x it; first run %.1f ms\n", f / 1e6, p / f, lc / f, ff / 1e6
  printf "  notice floor      %8.1f ms, %.2f x large-read floor; lostline %.2f x it\n", nf / 1e6, nf / f, p / nf
  printf "  per-record floor  %8.1f ms, lostline %.2f x it\n", r / 1e6, p / r
  printf "  notices           %8d of %d; against the create floor: first run %s, later run %s\n", n, en, s1, s2
  printf "500 callers dropping 10 times each, records of 128 bytes:\n"
  printf "  first run         %8.1f ms, %.2f x create floor (floor %.1f ms)\n", rf / 1e6, rf / rfc, rfc / 1e6
  printf "  later run         %8.1f ms, %.2f x create floor (floor %.1f ms)\n", rl / 1e6, rl / rlc, rlc / 1e6
  printf "  notices           %8d of %d; against the create floor: %s\n", rn, en, s3
  printf "empty log           %8.2f ms, %.2f x open-and-read program (limit 2.5; %.2f ms; medians of %d pairs)\n", e / 1e6, eq, ef / 1e6, pr
  printf "peak memory         %.1f / %.1f MiB on the boards above; %.1f / %.1f MiB first and later run with %d notice files (limit 8)\n", m / 1024, rm / 1024, mf / 1024, ml / 1024, mn
  # The figures, one a line: name, value, ratio, limit.
  printf "F\tlater run, 500 callers of 5,000 (1 KiB records) / create floor\t%.1f ms\t%.2f\t1.20\n", p / 1e6, p / lc
  printf "F\tfirst run, 500 callers of 5,000 (1 KiB records) / create floor\t%.1f ms\t%.2f\t1.25\n", first / 1e6, first / fc
  printf "F\tlater run, 500 callers x 10 drops (128-byte records) / create floor\t%.1f ms\t%.2f\t-\n", rl / 1e6, rl / rlc
  printf "F\tfirst run, 500 callers x 10 drops (128-byte records) / create floor\t%.1f ms\t%.2f\t-\n", rf / 1e6, rf / rfc
  printf "F\tempty log / open-and-read floor (median of %d pairs)\t%.2f ms\t%.2f\t2.5\n", pr, e / 1e6, eq
  printf "F\tpeak memory, 20,000 notice files (first / later run), MiB\t%.1f / %.1f MiB\t%.1f\t8\n", mf / 1024, ml / 1024, manypeak / 1024
  printf "F\tpeak memory, the boards above, MiB\t%.1f / %.1f MiB\t%.1f\t8\n", m / 1024, rm / 1024, peak / 1024
  same = n == en && rn == en && mn == 20000 && s1 == "same" && s2 == "same" && s3 == "same" && m > 0 && rm > 0 && mf > 0 && ml > 0
  printf "F\tnotices: one per caller, byte for byte the create floor'"'"'s (0 = yes)\t%s\t%d\t0\n", same ? "same" : "differ", same ? 0 : 1
}' > bench-summary.txt
grep -v '^F	' bench-summary.txt
while IFS=$'\t' read -r _ name value ratio limit; do
  bench_figure "$name" "$value" "$ratio" "$limit"
done < <(grep '^F	' bench-summary.txt)
if [ "$figure_ok" = 1 ]; then echo PASS; else echo FAIL; exit 1; fi
