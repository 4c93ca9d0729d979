#!/usr/bin/env bash
# Runs a benchmark three times in a row on all CPUs and three times on 2
# cores (taskset, the first two CPUs this process may use): its limits hold
# when all six runs pass.
#
#   bash bench/series.sh bench/lookup_bench.sh [ARGS...]
#
# Exit code 1 when a run fails, 2 when taskset is missing or a run says
# something it needs is missing.
set -uo pipefail
if [ $# -lt 1 ]; then
  echo "usage: bash bench/series.sh BENCHMARK [ARGS...]" >&2
  exit 2
fi
command -v taskset > /dev/null || { echo "this needs taskset (Debian: apt-get install util-linux)" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
two=$(bench_two_cpus)
ok=0
for where in all two; do
  for k in 1 2 3; do
    if [ "$where" = all ]; then
      echo "== $* : run $k on all CPUs"
      bash "$@"
    else
      echo "== $* : run $k on 2 cores (taskset -c $two)"
      taskset -c "$two" bash "$@"
    fi
    rc=$?
    [ "$rc" = 2 ] && exit 2
    [ "$rc" = 0 ] || ok=1
  done
done
[ "$ok" = 0 ] && echo "SERIES PASS" || echo "SERIES FAIL"
exit "$ok"
