#!/usr/bin/env bash
# Runs LOSTLINE on the bundled demo BBS and shows the notice files it wrote.
# The scratch copy in demo/run/ is kept between runs, so a second run on the
# same day shows the entries being appended; --fresh starts over.
# --setup-only starts over too but runs nothing, leaving the board as it is
# before its first run (for lostline --check).
# BUILD names the build directory (build), DEMO_RUN the scratch copy's
# place (demo/run).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build=${BUILD:-build}
[[ $build = /* ]] || build="$root/$build"
run=${DEMO_RUN:-$here/run}

setup_only=false
case "${1:-}" in
  --fresh) rm -rf "$run" ;;
  --setup-only) rm -rf "$run"; setup_only=true ;;
  "") ;;
  *) echo "usage: $0 [--fresh | --setup-only]" >&2; exit 2 ;;
esac

for prog in lostline mkfixture; do
  if [ ! -x "$build/$prog" ]; then
    echo "$build/$prog is missing; build first (make all)" >&2
    exit 1
  fi
done

if [ ! -d "$run" ]; then
  echo "Setting up the demo BBS in $run"
  mkdir -p "$run/USERS" "$run/DB"
  cp "$here/lostline.cfg" "$here/LOSTLINE.MSG" "$run/"
  cp -r "$here/LOGS" "$run/"
  "$build/mkfixture" --users "$here/users.txt" --reclen 1024 --keylen 25 "$run/DB/allusers"
else
  echo "Using the demo BBS in $run (--fresh starts over)"
fi
if $setup_only; then exit 0; fi

echo
echo "---- running lostline in $run"
# Captured, the console writes plain lines instead of drawing a screen.
set +e
out="$(cd "$run" && "$build/lostline")"
status=$?
set -e
if [ -n "$out" ]; then
  printf '%s\n' "$out"
else
  echo "(no console lines: every notice file already existed today)"
fi
echo "---- lostline ended with exit code $status"

shopt -s nullglob
files=("$run"/USERS/USER*.BBS)
if [ ${#files[@]} -eq 0 ]; then
  echo "No notice files were written."
  exit 0
fi
for f in "${files[@]}"; do
  echo
  echo "==== USERS/$(basename "$f") ===="
  iconv -f CP437 -t UTF-8 "$f" | tr -d '\r'
done
