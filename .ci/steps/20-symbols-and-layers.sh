#!/bin/bash
# The program holds no test hook, and the layers include only downwards:
#   - nm finds none of the seam's hooks or test controls in the release
#     lostline (and does find them in lostline_faulty, so that a pattern that
#     matched nothing could not pass unseen);
#   - nothing in platform/ includes engine/ or driver/, nothing in engine/
#     includes driver/, driver/ includes of the engine only its face
#     (engine/engine.h), and none of the three includes tests/ or tools/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}

fail() {
  echo "20-symbols-and-layers: $*" >&2
  exit 1
}

[ -x "$build/lostline" ] && [ -x "$build/lostline_faulty" ] || make >/dev/null

echo "-- test symbols"
hooks='\b(Fault[A-Z][A-Za-z]*|Seam[A-Z][A-Za-z]*|[A-Za-z]+ForTest|DosService|DosSetHandleLimit|DosOpenHandleCount|HeapSetBudget|HeapFailAllocation|HeapAllocCount|HeapResetCounters|HeapLiveBytes|SetPendingIo)\b'
found=$(nm -C "$build/lostline" | grep -E "$hooks" || true)
[ -z "$found" ] || fail "the release lostline holds test symbols:"$'\n'"$found"
faulty=$(nm -C "$build/lostline_faulty")
for must in FaultCheck SetDateForTest DosSetHandleLimit; do
  grep -qE "\b$must\b" <<<"$faulty" ||
    fail "lostline_faulty lacks $must: the symbol check would see nothing"
done
echo "release lostline: no test symbols"

echo "-- layers"
includes() {  # includes() DIR: "file:line:#include ..." for every source below DIR
  find "$1" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 |
    xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' || true
}
bad=$(
  includes platform | grep -E '[<"](engine|driver|tests|tools)/' || true
  includes engine | grep -E '[<"](driver|tests|tools)/' || true
  includes driver | grep -E '[<"](tests|tools)/|[<"]engine/' | grep -vE '[<"]engine/engine\.h[>"]' || true
)
[ -z "$bad" ] || fail "includes against the layering:"$'\n'"$bad"
echo "layers: platform <- engine <- driver, the driver through engine/engine.h only"
