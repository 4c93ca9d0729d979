#!/bin/bash
# Builds the seed corpus of every fuzz target in OUTDIR/<target>/: the text
# seeds of the scan and the configuration are copied as they stand (the
# logs also once with the scan target's block-end marker in front); the
# seeds of the headers and the dialog targets are made from the readable
# fixture descriptions in fuzz/corpus/ with the fixture tool.
#
#   fuzz/make_seeds.sh MKFIXTURE OUTDIR
#
# A headers seed is the data file's length (two bytes, little-endian), the
# data file and the index file; a dialog seed is the journal alone.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 MKFIXTURE OUTDIR" >&2
  exit 2
fi
mk=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$out"/scan "$out"/config "$out"/headers "$out"/dialog
cp "$here"/corpus/scan/* "$out"/scan/
# The same logs once more, placed across the text layer's first block end
# (a first byte with its top bit set asks the scan target for that).
for log in "$here"/corpus/scan/*; do
  { printf '\x90'; cat "$log"; } > "$out/scan/$(basename "$log").block"
done
# across-blocks.log once more for each place where one of its marks, its
# "[" or a CR LF pair straddles that block end: the low seven bits of the
# first byte say how many of the log's bytes stand before the end.
crossing=$here/corpus/scan/across-blocks.log
for piece in bps 'minutes remaining.' 'DROPPING CARRIER' '[' $'\r'; do
  before=$(LC_ALL=C awk -v piece="$piece" 'BEGIN { RS = "\001" } { print index($0, piece) - 1; exit }' "$crossing")
  for k in $((before + 1)) $((before + ${#piece} - 1)); do
    { printf "\\x$(printf %02x $((0x80 | k)))"; cat "$crossing"; } \
      > "$out/scan/across-blocks.log.at$k"
  done
done
cp "$here"/corpus/config/* "$out"/config/

for desc in "$here"/corpus/headers/*.desc; do
  name=$(basename "$desc" .desc)
  rm -f "$work"/db.*
  "$mk" "$desc" "$work/db"
  size=$(stat -c %s "$work/db.DAT")
  if [ "$size" -gt 65535 ]; then
    echo "$desc: the data file is too big for a seed" >&2
    exit 1
  fi
  {
    printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
    cat "$work/db.DAT"
    if [ -f "$work/db.IX" ]; then cat "$work/db.IX"; fi
  } > "$out/headers/$name"
done

for desc in "$here"/corpus/dialog/*.desc; do
  name=$(basename "$desc" .desc)
  rm -f "$work"/db.*
  "$mk" "$desc" "$work/db"
  cp "$work/db.DIA" "$out/dialog/$name"
done
