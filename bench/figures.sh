#!/usr/bin/env bash
# Every figure the program is held to, in one run on 2 cores, ending in a
# table of figure, value, ratio, limit and PASS or FAIL:
#   bench/scan_bench.sh   the whole run on the 256 MiB log beside grep;
#   bench/lookup_bench.sh the later and the first run beside the create
#                         floor, the empty log beside the open-and-read
#                         floor, peak memory with 20,000 notice files;
#   bench/new_bench.sh    a run with --new that finds nothing new beside the
#                         empty-log run ("skipped: no --new" on a program
#                         without it).
#
#   bash bench/figures.sh [BUILD_DIR] [CPUS]
#
# BUILD_DIR (default build, made by `make all`) holds the program, the
# floors and the harnesses. CPUS (default the first two this process may
# use) are given to taskset. About a minute on an idle machine, a few on a
# loaded one. Exit code 0 when every figure
# passes or is skipped, 1 when one fails, 2 when something it needs is
# missing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/bench_lib.sh"  # before the build directory is set: it sets its own
build="${1:-build}"
case "$build" in
  /*) ;;
  *) build="$(cd "$build" 2> /dev/null && pwd)" || { echo "no build directory ${1:-build} (make all)" >&2; exit 2; } ;;
esac
[ -x "$build/lostline" ] || { echo "no program in $build (make all)" >&2; exit 2; }
command -v taskset > /dev/null || { echo "this needs taskset (Debian: apt-get install util-linux)" >&2; exit 2; }
cpus="${2:-$(bench_two_cpus)}"

figures="$(mktemp /tmp/lostline-figures.XXXXXX)"
trap 'rm -f "$figures"' EXIT
export BUILD="$build" FIGURES="$figures"

missing=0
# Each benchmark with its arguments: best of 7 on the 256 MiB logs, best
# of 21 on the lookup boards, medians of 101 pairs for the runs of a few
# milliseconds.
for bench in "scan_bench 256 7" "lookup_bench 21" "new_bench 256 101"; do
  read -r name args <<< "$bench"
  echo "== $name.sh $args on CPUs $cpus ($build)"
  # shellcheck disable=SC2086
  taskset -c "$cpus" bash "$here/$name.sh" $args
  rc=$?
  if [ "$rc" = 2 ]; then
    missing=1
    printf '%s.sh\t-\t-\t-\tnot run: something it needs is missing\n' "$name" >> "$figures"
  fi
done

echo
echo "== figures, $(date -u '+%Y-%m-%d %H:%M UTC'), CPUs $cpus, $build"
awk -F'\t' '
{ n++; f[n] = $1; v[n] = $2; r[n] = $3; l[n] = $4; s[n] = $5; if (length($1) > w) w = length($1) }
END {
  printf "%-*s  %-18s  %6s  %6s  %s\n", w, "figure", "value", "ratio", "limit", "verdict"
  for (i = 1; i <= n; i++) printf "%-*s  %-18s  %6s  %6s  %s\n", w, f[i], v[i], r[i], l[i], s[i]
}' "$figures"
if [ "$missing" = 1 ]; then exit 2; fi
if grep -q $'\tFAIL$' "$figures"; then
  echo "FAIL"
  exit 1
fi
echo "PASS"
