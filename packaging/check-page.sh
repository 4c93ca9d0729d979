#!/bin/bash
# Checks installed copies of the manual page against its source: each holds
# every @-code of the source as often as the source does, the version filled
# in, and no placeholder left. A copy in roff (compressed or not) must be the
# source with the version and the documentation directory (DOC_DIR, the one
# the install prefix gives) filled in, byte for byte; a text copy (the
# Windows zip's lostline.txt) is checked for the codes, the version and, with
# --doc-dir, the directory.
#
#   check-page.sh [--doc-dir DOC_DIR] SOURCE VERSION COPY...
set -euo pipefail
usage="usage: check-page.sh [--doc-dir DOC_DIR] SOURCE VERSION COPY..."
doc_dir=
if [ "${1:-}" = --doc-dir ]; then
  doc_dir=${2:?$usage}
  shift 2
fi
src=${1:?$usage}
version=${2:?$usage}
shift 2
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

status=0
bad() {
  echo "check-page: $1: $2" >&2
  status=1
}
# The board's @-codes with their counts, one "count code" a line.
codes() { grep -o '@[A-Za-z0-9]*@' | grep -vxF '@PROJECT_VERSION@' | sort | uniq -c || true; }

want_codes=$(codes <"$src")
[ -n "$want_codes" ] || { echo "check-page: $src holds no @-code" >&2; exit 2; }
for placeholder in @PROJECT_VERSION@ @LOSTLINE_DOC_DIR@; do
  grep -qF "$placeholder" "$src" || { echo "check-page: $src holds no placeholder $placeholder" >&2; exit 2; }
done
# The directory as the roff source writes it: a backslash is \e.
doc_dir_roff=${doc_dir//\\/\\e}
filled=$(V=$version D=$doc_dir_roff perl -pe 's/\@PROJECT_VERSION\@/$ENV{V}/g; s/\@LOSTLINE_DOC_DIR\@/$ENV{D}/g' "$src"; echo .)

for copy in "$@"; do
  if [ ! -f "$copy" ]; then
    bad "$copy" "missing"
    continue
  fi
  case $copy in
    *.gz) text=$(gzip -dc "$copy"; echo .) ;;
    *) text=$(cat "$copy"; echo .) ;;
  esac
  # CR LF line ends (the zip's text) count as LF.
  text=${text//$'\r'/}
  if grep -qF '@PROJECT_VERSION@' <<<"$text"; then bad "$copy" "the version placeholder is left"; fi
  if grep -qF '@LOSTLINE_DOC_DIR@' <<<"$text"; then bad "$copy" "the documentation directory's placeholder is left"; fi
  grep -qF "LOSTLINE $version" <<<"$text" || bad "$copy" "does not carry \"LOSTLINE $version\""
  if [ -n "$doc_dir" ] && ! grep -qF -- "$doc_dir" <<<"$text" && ! grep -qF -- "$doc_dir_roff" <<<"$text"; then
    bad "$copy" "does not name the documentation directory $doc_dir"
  fi
  got_codes=$(codes <<<"$text")
  [ "$got_codes" = "$want_codes" ] ||
    bad "$copy" "its @-codes differ from the source's:"$'\n'"$(diff <(echo "$want_codes") <(echo "$got_codes") || true)"
  if [ "${text:0:3}" = ".TH" ] || [ "${text:0:3}" = '.\"' ]; then
    if [ -z "$doc_dir" ]; then
      bad "$copy" "a roff copy is checked against --doc-dir, which is not given"
    else
      [ "$text" = "$filled" ] ||
        bad "$copy" "is not the source page with the version and $doc_dir filled in"
    fi
  fi
done
exit $status
