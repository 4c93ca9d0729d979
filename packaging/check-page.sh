#!/bin/bash
# Checks installed copies of the manual page against its source: each holds
# every @-code of the source as often as the source does, the version filled
# in, and no placeholder left. A copy in roff (compressed or not) must be the
# source with the version filled in, byte for byte; a text copy (the Windows
# zip's lostline.txt) is checked for the codes and the version.
#
#   check-page.sh SOURCE VERSION COPY...
set -euo pipefail
src=${1:?usage: check-page.sh SOURCE VERSION COPY...}
version=${2:?usage: check-page.sh SOURCE VERSION COPY...}
shift 2
[ $# -gt 0 ] || { echo "usage: check-page.sh SOURCE VERSION COPY..." >&2; exit 2; }

status=0
bad() {
  echo "check-page: $1: $2" >&2
  status=1
}
# The board's @-codes with their counts, one "count code" a line.
codes() { grep -o '@[A-Za-z0-9]*@' | grep -vxF '@PROJECT_VERSION@' | sort | uniq -c || true; }

want_codes=$(codes <"$src")
[ -n "$want_codes" ] || { echo "check-page: $src holds no @-code" >&2; exit 2; }
grep -qF '@PROJECT_VERSION@' "$src" || { echo "check-page: $src holds no version placeholder" >&2; exit 2; }
filled=$(sed "s/@PROJECT_VERSION@/$version/g" "$src"; echo .)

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
  grep -qF "LOSTLINE $version" <<<"$text" || bad "$copy" "does not carry \"LOSTLINE $version\""
  got_codes=$(codes <<<"$text")
  [ "$got_codes" = "$want_codes" ] ||
    bad "$copy" "its @-codes differ from the source's:"$'\n'"$(diff <(echo "$want_codes") <(echo "$got_codes") || true)"
  if [ "${text:0:3}" = ".TH" ] || [ "${text:0:3}" = '.\"' ]; then
    [ "$text" = "$filled" ] || bad "$copy" "is not the source page with the version filled in"
  fi
done
exit $status
