#!/bin/bash
# Installs the build into a scratch prefix, as `make install` does, and
# checks the manual page that lands there against its source. DOC_DIR is
# the documentation directory of the prefix the build is configured for: the
# page names it (the scratch prefix only moves the files).
#   installed_page_test.sh SOURCE_DIR BUILD_DIR VERSION DOC_DIR
set -euo pipefail
src=${1:?} build=${2:?} version=${3:?} doc_dir=${4:?}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
shopt -s nullglob
pages=("$prefix"/share/man/man1/lostline.1*)
[ ${#pages[@]} -eq 1 ] || { echo "expected one installed manual page, found ${#pages[@]}" >&2; exit 1; }
bash "$src/packaging/check-page.sh" --doc-dir "$doc_dir" "$src/packaging/lostline.1" "$version" "${pages[0]}"
echo "installed page ${pages[0]#"$prefix"/} holds every @-code and version $version"
