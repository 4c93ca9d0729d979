# Shared by the benchmark scripts (sourced, not run). Needs bash, awk, GNU
# time as /usr/bin/time (Debian package "time") and, for the system-call
# counts, strace (Debian package "strace"); the programs come from the
# build directory ($BUILD, default build/, made by `make all`).

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in
  /*) ;;
  *) build="$bench_root/$build" ;;
esac

# Stops with exit code 2 and says what is missing: programs of the build
# (names) and host tools (paths or commands, after a "--").
bench_need() {
  local missing=() tools=0 x
  for x in "$@"; do
    if [ "$x" = "--" ]; then tools=1; continue; fi
    if [ "$tools" = 0 ]; then
      [ -x "$build/$x" ] || missing+=("$build/$x (build first: make all)")
    elif [ "$x" = /usr/bin/time ]; then
      [ -x /usr/bin/time ] || missing+=("/usr/bin/time (GNU time; Debian: apt-get install time)")
    else
      command -v "$x" >/dev/null || missing+=("$x (Debian: apt-get install $x)")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'this benchmark needs:\n' >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 2
  fi
}

# The first two CPUs this process may use, as taskset's list ("0,1"): the
# 2 cores the figures are held on.
bench_two_cpus() {
  taskset -pc $$ | awk -F': ' '{ print $2 }' | awk -F, '{
    n = 0
    for (i = 1; i <= NF && n < 2; i++) {
      split($i, r, "-"); hi = (r[2] == "") ? r[1] : r[2]
      for (c = r[1]; c <= hi && n < 2; c++) { cpus = cpus (n ? "," : "") c; n++ }
    }
    print cpus
  }'
}

# The clock in nanoseconds (microseconds, really), read without starting a
# process: `date` would add its own start-up to every time taken.
bench_now_ns() { echo "${EPOCHREALTIME/./}000"; }

# bench_best RUNS BEFORE NAME1 "CMD1" NAME2 "CMD2" ...: runs the commands
# side by side, one after the other in each of RUNS rounds (so a load on the
# machine falls on all of them alike), BEFORE ahead of each, with standard
# output to a file (grep writing to /dev/null stops at its first match).
# Sets best_ns[NAME] to each command's best wall time in nanoseconds.
declare -A best_ns
bench_best() {
  local runs=$1 before=$2 r i t0 t1 dt
  shift 2
  local -a names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  for i in "${!names[@]}"; do best_ns[${names[$i]}]=""; done
  for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do
      eval "$before"
      t0=$EPOCHREALTIME
      eval "${cmds[$i]}" > bench-out.txt
      t1=$EPOCHREALTIME
      dt=$(((${t1/./} - ${t0/./}) * 1000))
      if [ -z "${best_ns[${names[$i]}]}" ] || [ "$dt" -lt "${best_ns[${names[$i]}]}" ]; then
        best_ns[${names[$i]}]=$dt
      fi
    done
  done
}

# bench_paired_median ROUNDS YARDSTICK CMD: in each round the yardstick and
# then the command, one right after the other; prints the median of the
# rounds' ratios (command over yardstick), then the median times of each in
# nanoseconds. For runs of a few milliseconds, where the best of a few
# would be luck: a load on the machine falls on both runs of a pair alike.
bench_paired_median() {
  local rounds=$1 yard=$2 cmd=$3 r t0 t1 t2
  local -a ratios=() ys=() cs=()
  for ((r = 0; r < rounds; r++)); do
    t0=$EPOCHREALTIME
    eval "$yard" > bench-out.txt
    t1=$EPOCHREALTIME
    eval "$cmd" > bench-out.txt
    t2=$EPOCHREALTIME
    ys+=($((${t1/./} - ${t0/./})))
    cs+=($((${t2/./} - ${t1/./})))
  done
  paste <(printf '%s\n' "${ys[@]}") <(printf '%s\n' "${cs[@]}") | awk '
    { y[NR] = $1; c[NR] = $2; q[NR] = $2 / $1 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%.4f %d %d\n", median(q, NR), median(y, NR) * 1000, median(c, NR) * 1000 }'
}

# Peak resident memory in KiB of one run of the command (GNU time's -v
# report, "Maximum resident set size").
bench_peak_kib() {
  /usr/bin/time -v "$@" 2> bench-time.txt > /dev/null
  awk -F': *' '/Maximum resident set size/ { print $2 }' bench-time.txt
}

# bench_figure NAME VALUE RATIO LIMIT: one figure of the benchmarks, PASS
# when RATIO is at most LIMIT; a LIMIT of "-" shows the figure with none.
# Said on standard error and, when $FIGURES names a file, added to it as a
# tab-separated line for bench/figures.sh. Sets figure_ok to 0 when it
# fails.
figure_ok=1
bench_figure() {
  local name=$1 value=$2 ratio=$3 limit=$4 verdict
  if [ "$limit" = - ]; then
    verdict="no limit"
  else
    verdict=$(awk -v r="$ratio" -v l="$limit" 'BEGIN { print (r + 0 <= l + 0 ? "PASS" : "FAIL") }')
  fi
  [ "$verdict" != FAIL ] || figure_ok=0
  printf 'figure: %s: %s, %s (limit %s): %s\n' "$name" "$value" "$ratio" "$limit" "$verdict" >&2
  if [ -n "${FIGURES:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$value" "$ratio" "$limit" "$verdict" >> "$FIGURES"
  fi
}

# bench_skipped NAME WHY: a figure that could not be taken on this tree.
bench_skipped() {
  printf 'figure: %s: skipped: %s\n' "$1" "$2" >&2
  if [ -n "${FIGURES:-}" ]; then
    printf '%s\t-\t-\t-\tskipped: %s\n' "$1" "$2" >> "$FIGURES"
  fi
}

# bench_names COUNT: COUNT different caller names, one a line, of two to
# four words and 5 to 25 characters, as a board's are; the same count
# always gives the same names. Lengths vary so that, as on a real board,
# most records are turned away at their name's length.
bench_names() {
  awk -v n="$1" 'BEGIN {
    split("AL BEN CAR DO ED FRAN GIL HAR IS JO KA LEE MAR NOR OS PE QUIN RO SAM TI VAL WIL ZA BRY", syl, " ")
    ns = 24
    s = 12345
    while (count < n) {
      name = ""
      words = 2 + (rnd() < 0.15)
      for (w = 0; w < words; w++) {
        k = 1 + int(rnd() * (w == words - 1 ? 4 : 3))
        word = ""
        for (j = 0; j < k; j++) word = word syl[1 + int(rnd() * ns)]
        if (w == 1 && words == 3) word = substr(word, 1, 1) "."
        name = name (w ? " " : "") word
      }
      if (length(name) > 25 || (name in seen)) continue
      seen[name] = 1
      print name
      count++
    }
  }
  # A linear congruential generator whose products stay exact in doubles.
  function rnd() { s = (s * 69069 + 1) % 4294967296; return s / 4294967296 }'
}

# Writes a user database of USERS callers (bench_names) in records
# of RECLEN bytes into DB/allusers, a log of DROPS callers spread evenly over
# the database in a scrambled order, each dropping carrier REPEAT times
# (default once; the log goes through all of them, then again), and beside
# it callers.txt (their names in log order, for pread_floor), drops.txt
# (name, time and date of each drop, tab-separated, for notice_floor),
# lostline.cfg and an empty USERS/.
bench_lookup_bbs() {
  local users=$1 reclen=$2 drops=$3 repeat=${4:-1}
  mkdir -p USERS DB
  bench_names "$users" > users.txt
  "$build/mkfixture" --users users.txt --reclen "$reclen" --keylen 25 DB/allusers
  # Every (users/drops)-th caller, visited in the order i * 7 mod drops
  # (a permutation when drops is not a multiple of 7).
  awk -v d="$drops" -v n="$users" -v rep="$repeat" '{ name[NR] = $0 } END {
    step = int(n / d)
    for (r = 0; r < rep; r++)
      for (i = 0; i < d; i++) print name[((i * 7) % d + 1) * step]
  }' users.txt > callers.txt
  awk '{
    t = sprintf("%02d:%02d", int(NR / 60) % 24, NR % 60)
    printf "%s %s [node 1] connected at 14400 bps              14-Jun-94\r\n", t, $0
    printf "%s Logged on, 60 minutes allowed today\r\n", t
    printf "%s Read 12 new messages in Main Board\r\n", t
    printf "%s DROPPING CARRIER, 41 minutes remaining.\r\n", t
  }' callers.txt > ACTIVITY.LOG
  awk '{ printf "%s\t%02d:%02d\t14-Jun-94\n", $0, int(NR / 60) % 24, NR % 60 }' callers.txt > drops.txt
  printf 'BENCH SYSOP\r\nBENCH BOARD\r\nUSERS\\\r\nACTIVITY.LOG\r\nDB\r\n' > lostline.cfg
}
