#!/bin/bash
# Installs the build into a scratch prefix, as `make install` does, and
# checks the manual page that lands there against its source. DOC_DIR is
# the documentation directory of the prefix the build is configured for,
# PREFIX that prefix: the page names DOC_DIR, and lostline --help (of
# LOSTLINE, the built program) names the page's path under PREFIX, which
# must be where the install put it (the scratch prefix only moves the
# files).
#   installed_page_test.sh SOURCE_DIR BUILD_DIR VERSION DOC_DIR PREFIX LOSTLINE
set -euo pipefail
src=${1:?} build=${2:?} version=${3:?} doc_dir=${4:?} configured=${5:?} lostline=${6:?}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
shopt -s nullglob
pages=("$prefix"/share/man/man1/lostline.1*)
[ ${#pages[@]} -eq 1 ] || { echo "expected one installed manual page, found ${#pages[@]}" >&2; exit 1; }
bash "$src/packaging/check-page.sh" --doc-dir "$doc_dir" "$src/packaging/lostline.1" "$version" "${pages[0]}"
echo "installed page ${pages[0]#"$prefix"/} holds every @-code and version $version"

help=$("$lostline" --help)
named=$(sed -n 's/^More in the manual page (man -l \(.*\))$/\1/p' <<<"$help")
[ -n "$named" ] || { echo "lostline --help names no page for man -l:"$'\n'"$help" >&2; exit 1; }
[ "${named#"$configured"/}" != "$named" ] || { echo "lostline --help names $named, outside $configured" >&2; exit 1; }
[ "$prefix/${named#"$configured"/}" = "${pages[0]}" ] ||
  { echo "lostline --help names $named; the install put the page in ${pages[0]#"$prefix"}" >&2; exit 1; }
grep -qxF "and in README.md in $doc_dir." <<<"$help" || { echo "lostline --help does not name $doc_dir:"$'\n'"$help" >&2; exit 1; }
echo "lostline --help names the page where the install puts it: $named"
