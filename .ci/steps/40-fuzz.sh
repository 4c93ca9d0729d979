#!/bin/bash
# Fuzzing: builds the fuzz targets of fuzz/ with clang (instrumented for the
# fuzzer, AddressSanitizer and UBSan), makes the seed corpus and runs each
# target for about a minute. A crash, a hang, a leak or any sanitizer report
# fails the step; the input that caused it is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Absolute: the targets work in a scratch directory of their own.
build=$(pwd)/build-fuzz
seconds=${FUZZ_SECONDS:-60}

need=()
command -v clang++ >/dev/null || need+=(clang)
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  > "$probe/probe.cc"
if ! { command -v clang++ >/dev/null &&
       clang++ -fsanitize=fuzzer,address "$probe/probe.cc" -o "$probe/probe" 2>/dev/null; }; then
  need+=(libclang-rt-14-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/seeds" "$build/findings"
bash fuzz/make_seeds.sh "$build/mkfixture" "$build/seeds"
mkdir -p "$build/findings"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in scan config headers dialog; do
  echo "-- fuzz_$target, ${seconds}s"
  # New inputs go to the first directory, which is the build's own.
  mkdir -p "$build/corpus/$target"
  if ! "$build/fuzz_$target" "$build/corpus/$target" "$build/seeds/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" 2>"$build/fuzz_$target.log"; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "40-fuzz: fuzz_$target failed; the input is in $build/findings/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz_$target.log" || true
  echo "   corpus: $(ls "$build/corpus/$target" | wc -l) inputs"
done
