#!/bin/bash
# The table of process-wide state in docs/development.md against nm: every
# mutable object at namespace scope or static in a function of the release
# program's libraries (and its main) has a row, and every row names an
# object nm finds. Guard variables come with their object, and the C++
# runtime's own objects are not ours. A row of the debug build only is
# looked for in build-asan/ when that is there.
#
# Then the check is shown a copy of the table with one row taken out and one
# made up, and must name both: a check that saw nothing would pass unseen.
#
#   25-state-table.sh [TABLE_DOC]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
debug=${DEBUG_BUILD:-build-asan}
doc=${1:-docs/development.md}

fail() {
  echo "25-state-table: $*" >&2
  exit 1
}

[ -f "$build/liblostline_driver.a" ] || make >/dev/null

# The objects of one build, "name<TAB>source" a line, named as the table
# names them: without "(anonymous namespace)::" and with a function's
# parameters left out (PutSpaces()::kSpaces).
objects() {
  local dir=$1 f
  local files=("$dir"/liblostline_driver.a "$dir"/liblostline_engine.a "$dir"/liblostline_platform.a)
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$dir/CMakeFiles/lostline.dir" -name '*.o' -print0)
  for f in "${files[@]}"; do
    [ -f "$f" ] || fail "$f is missing: build first"
    nm -C --format=sysv "$f"
  done | awk -F'|' '
    /^Symbols from / { src = $0; sub(/.*[[\/]/, "", src); sub(/\.o\]?:$/, "", src); next }
    NF < 7 { next }
    {
      name = $1; cls = $3; type = $4; sect = $NF
      gsub(/^ +| +$/, "", name); gsub(/ /, "", cls); gsub(/ /, "", type); gsub(/ /, "", sect)
      if (cls !~ /^[bBdD]$/ || (type != "OBJECT" && type != "TLS")) next
      if (sect ~ /^\.(data\.rel\.ro|rodata)/) next          # constant after relocation
      if (name ~ /^(guard variable for |vtable for |VTT for |typeinfo |construction vtable )/) next
      if (name ~ /^(std|__gnu_cxx|__cxxabiv1)::/) next
      print name "\t" src
    }' |
    sed 's/(anonymous namespace):://g' |
    awk -F'\t' '{
      # Keep a function'"'"'s "()" but drop what stands inside, nested or not.
      out = ""; depth = 0
      for (i = 1; i <= length($1); i++) {
        c = substr($1, i, 1)
        if (c == "(") { if (depth++ == 0) out = out c; continue }
        if (c == ")") { if (--depth == 0) out = out c; continue }
        if (depth == 0) out = out c
      }
      print out "\t" $2
    }' | sort -u
}

# The rows of the section "Process-wide state": "name<TAB>debug" a line,
# debug being 1 for a row of the debug build only. The names are those in
# backquotes in a row's first cell, outside parentheses (which say what
# type it has); "::x" after "F()::y" stands for "F()::x". A first cell
# without a name in backquotes (the runtime's new-handler) names no object.
rows() {
  awk '
    /^## / { inside = ($0 == "## Process-wide state"); next }
    !inside || !/^\| / || /^\|[- |]+\|$/ { next }
    {
      split($0, cell, "|")
      first = cell[2]
      if (first ~ /^ *(State|Constant) *$/) next           # a heading row
      gsub(/\([^)`]*`[^)]*\)/, "", first)          # "(`Type`)" says what it is
      dbg = ($0 ~ /debug and sanitizer builds only/) ? 1 : 0
      scope = ""
      while (match(first, /`[^`]+`/)) {
        name = substr(first, RSTART + 1, RLENGTH - 2)
        first = substr(first, RSTART + RLENGTH)
        if (name ~ /^::/ && scope != "") name = scope name
        else if (index(name, "()::")) scope = substr(name, 1, index(name, "()::") + 1)
        print name "\t" dbg
      }
    }' "$1" | sort -u
}

# Compares TABLE_DOC with the objects; prints what differs and fails when
# anything does.
compare() {
  local table=$1 release=$2 debug_objects=$3
  local listed missing stale name
  listed=$(rows "$table")
  [ -n "$listed" ] || { echo "no rows found in the section \"Process-wide state\" of $table"; return 1; }
  missing=$(join -t $'\t' -v 1 <(sort -t $'\t' -k1,1 "$release") <(cut -f1 <<<"$listed" | sort -u) || true)
  stale=""
  while IFS=$'\t' read -r name dbg; do
    if grep -qP "^\Q$name\E\t" "$release"; then continue; fi
    if [ "$dbg" = 1 ]; then
      # Not in the release build; looked for where the debug build is.
      [ -z "$debug_objects" ] || grep -qP "^\Q$name\E\t" "$debug_objects" || stale+="$name (debug build)"$'\n'
      continue
    fi
    stale+="$name"$'\n'
  done <<<"$listed"
  [ -z "$missing" ] && [ -z "$stale" ] && return 0
  if [ -n "$missing" ]; then
    echo "in nm but without a row in $table (name, source file):"
    sed 's/^/  /' <<<"$missing"
  fi
  if [ -n "$stale" ]; then
    echo "rows of $table that nm does not find:"
    sed '/^$/d; s/^/  /' <<<"$stale"
  fi
  return 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
objects "$build" >"$scratch/release"
[ -s "$scratch/release" ] || fail "nm found no object in $build: the check would see nothing"
debug_list=
if [ -f "$debug/liblostline_engine.a" ]; then
  objects "$debug" >"$scratch/debug"
  debug_list=$scratch/debug
else
  echo "(no $debug/: the rows of the debug build only are not looked for)"
fi

echo "-- the state table of $doc against nm"
if ! report=$(compare "$doc" "$scratch/release" "$debug_list"); then
  fail "the table and the program differ:"$'\n'"$report"
fi
echo "   $(rows "$doc" | wc -l) names, every one found; $(wc -l <"$scratch/release") objects, each with its row"

echo "-- the check names a row taken out and a row made up"
# A function static whose row names it alone, taken out; a made-up row put
# in under the table's heading.
taken=
while IFS= read -r name; do
  if grep -qF "| \`$name\` |" "$doc"; then taken=$name; break; fi
done < <(cut -f1 "$scratch/release" | grep -F '()::')
[ -n "$taken" ] || fail "no function static of $build has a row of its own to take out"
awk -v taken="| \`$taken\` |" '
  /^## / { inside = ($0 == "## Process-wide state") }
  index($0, taken) == 1 { next }
  { print }
  inside && !done && /^\|---/ { print "| `gMadeUpState` | nowhere | nobody | none |"; done = 1 }' "$doc" >"$scratch/doctored.md"
if report=$(compare "$scratch/doctored.md" "$scratch/release" ""); then
  fail "a table without $taken and with gMadeUpState passed"
fi
grep -qP "^  \Q$taken\E\t" <<<"$report" || fail "the check did not name $taken, which has no row:"$'\n'"$report"
grep -qxF "  gMadeUpState" <<<"$report" || fail "the check did not name gMadeUpState, which nm lacks:"$'\n'"$report"
echo "   it names $taken and gMadeUpState"
