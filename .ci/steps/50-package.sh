#!/bin/bash
# The manual page, the build without GoogleTest, the staged install and the
# Debian package. Everything happens in a scratch directory of its own: a
# build with GoogleTest hidden (make, make install and make package must not
# need it, and must print no directory lines), and the package installed into
# a root with a dpkg database of its own, from where the installed program
# runs on a copy of the installed demo board. The machine's own package
# state is neither used nor changed, so the step works with a lostline
# package installed and with two runs side by side.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)

fail() {
  echo "50-package: $*" >&2
  exit 1
}

need=()
command -v groff >/dev/null || need+=(groff-base)
command -v mandoc >/dev/null || need+=(mandoc)
command -v dpkg-deb >/dev/null || need+=(dpkg)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
build=$scratch/build
status_before=$(md5sum /var/lib/dpkg/status 2>/dev/null || true)

# Runs a make target of the scratch build; its output must hold no
# directory lines.
quiet_make() {
  local log=$scratch/make-$1.log
  make BUILD="$build" CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" \
    >"$log" 2>&1 || { cat "$log"; fail "make $* failed"; }
  if grep -E "(Entering|Leaving) directory" "$log"; then fail "make $* prints directory lines"; fi
}

# help_names ROOT PREFIX: the --help of ROOT/PREFIX/bin/lostline names the
# documentation directory of PREFIX and the page by its path for man -l,
# and the page is there under ROOT (DESTDIR, or the unpacked package).
help_names() {
  local root=$1 prefix=$2 help page
  help=$("$root$prefix/bin/lostline" --help)
  grep -qxF "and in README.md in $prefix/share/doc/lostline." <<<"$help" ||
    fail "the --help of $prefix/bin/lostline does not name $prefix/share/doc/lostline:"$'\n'"$help"
  page=$(sed -n 's/^More in the manual page (man -l \(.*\))$/\1/p' <<<"$help")
  [ "${page#"$prefix"/share/man/}" != "$page" ] ||
    fail "the --help of $prefix/bin/lostline names no page under $prefix/share/man:"$'\n'"$help"
  [ -f "$root$page" ] || fail "the --help of $prefix/bin/lostline names $page, which is not installed"
  if command -v man >/dev/null; then
    man -l "$root$page" 2>/dev/null | grep -q '^NAME' || fail "man -l does not show $root$page"
  fi
}

echo "-- manual page"
for page in packaging/lostline.1; do
  lint=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$lint" ] || fail "groff warns about $page:"$'\n'"$lint"
  lint=$(mandoc -Tlint -Wwarning "$page" 2>&1) || fail "mandoc warns about $page:"$'\n'"$lint"
done

echo "-- build without GoogleTest"
quiet_make all
# ...and says so: make hides CMake's progress lines, not this one.
grep -qF "GoogleTest not found: the tests are left out" "$scratch/make-all.log" ||
  fail "make does not say that the tests are left out"
version=$("$build/lostline" --version)
[[ $version =~ ^lostline\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version says '$version'"
version=${version#lostline }
! compgen -G "$build/*_test" >/dev/null || fail "test programs were built although GoogleTest was hidden"
readelf -S "$build/lostline" | grep -q '\.debug_info' || fail "build/lostline lacks its debug information"
zcat "$build/packaging/lostline.1.gz" | grep -qF "\"LOSTLINE $version\"" ||
  fail "the built manual page does not carry version $version"

echo "-- staged install"
quiet_make install DESTDIR="$scratch/stage" PREFIX=/opt/lostline
units=(lostline.service lostline.timer lostline.path)
for f in bin/lostline share/man/man1/lostline.1* share/doc/lostline/README.md share/doc/lostline/docs/host.md \
         share/doc/lostline/docs/scheduling.md "${units[@]/#/share/doc/lostline/examples/systemd/}" \
         share/doc/lostline/demo/lostline.cfg share/doc/lostline/demo/DB/allusers.DAT; do
  compgen -G "$scratch/stage/opt/lostline/$f" >/dev/null || fail "staged install lacks $f"
done
bash packaging/check-page.sh --doc-dir /opt/lostline/share/doc/lostline packaging/lostline.1 "$version" \
  "$scratch"/stage/opt/lostline/share/man/man1/lostline.1* ||
  fail "the staged manual page is not the source page"
# The program names the documentation directory of its prefix, and the
# page where it is: man searches no /opt/lostline of its own.
help_names "$scratch/stage" /opt/lostline
# The README shows how that --help ends.
shown=$(awk '/^    More in the manual page/ { n = 2 } n-- > 0 { sub(/^    /, ""); print }' README.md)
[ "$shown" = "$("$scratch/stage/opt/lostline/bin/lostline" --help | tail -2)" ] ||
  fail "the README's end of --help after PREFIX=/opt/lostline is not what the staged lostline prints"
# A package made from a build configured for another prefix would point
# its users there: CPack refuses it.
if (cd "$build" && cpack -G DEB) >"$scratch/cpack-opt.log" 2>&1; then
  fail "cpack made a package from a build configured for /opt/lostline"
fi
grep -qF "the build is configured for /opt/lostline" "$scratch/cpack-opt.log" ||
  { cat "$scratch/cpack-opt.log"; fail "cpack did not say why it refused the build for /opt/lostline"; }
# The installed documents point only to what is installed with them.
doc=$scratch/stage/opt/lostline/share/doc/lostline
for page in "$doc"/README.md "$doc"/docs/*.md "$doc"/demo/README.md; do
  for link in $(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$page" | sed -E 's/^\]\(//; s/[#)].*$//' | sort -u); do
    [ -e "$(dirname "$page")/$link" ] || fail "${page#"$doc"/} links to $link, which is not installed"
  done
done
! grep -n 'tools/README' "$doc"/README.md "$doc"/demo/README.md "$doc"/demo/RUNNING.txt ||
  fail "an installed document points to tools/README.md, which is not installed"
staged=$scratch/stage/opt/lostline/bin/lostline
[ -x "$staged" ] || fail "staged lostline is not executable"
! readelf -S "$staged" | grep -qE '\.(debug_info|symtab)' || fail "the installed lostline is not stripped"

echo "-- package"
quiet_make package
deb=$build/lostline_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
# make package says what it is doing, and ends with the package and its size.
for said in "-- building lostline, its manual page and the demo's database" "-- packing (cpack -G DEB)"; do
  grep -qxF -- "$said" "$scratch/make-package.log" || fail "make package does not say '$said'"
done
grep -qE "^-- .*/lostline_${version}_.*\.deb: [0-9]+ KiB$" "$scratch/make-package.log" ||
  fail "make package does not end with the package's size"
dpkg-deb -f "$deb" Package Version Maintainer Section Depends
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
echo "size: $(stat -c %s "$deb") bytes"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/lostline ./usr/share/man/man1/lostline.1.gz ./usr/share/doc/lostline/README.md \
         ./usr/share/doc/lostline/docs/host.md ./usr/share/doc/lostline/docs/reliability.md \
         ./usr/share/doc/lostline/demo/lostline.cfg ./usr/share/doc/lostline/demo/LOGS/ACTIVITY.LOG \
         ./usr/share/doc/lostline/demo/DB/allusers.DAT ./usr/share/doc/lostline/demo/DB/allusers.IX \
         ./usr/share/doc/lostline/demo/USERS/ ./usr/share/doc/lostline/docs/scheduling.md \
         "${units[@]/#/./usr/share/doc/lostline/examples/systemd/}"; do
  grep -qxF -- "$f" <<<"$contents" || fail "the package lacks $f"
done

mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
# Every file of the documentation directory that the packaged documents
# name (the units to copy, the demo board) is in the package.
pkgdoc=$scratch/deb/usr/share/doc/lostline
for path in $(grep -ohE '/usr/share/doc/lostline(/[^` )"]*)?' "$pkgdoc"/README.md "$pkgdoc"/docs/*.md |
              sed -E 's#[.,;:]+$##' | sort -u); do
  compgen -G "$scratch/deb$path" >/dev/null || fail "a packaged document names $path, which the package lacks"
done
bash packaging/check-page.sh --doc-dir /usr/share/doc/lostline packaging/lostline.1 "$version" \
  "$scratch/deb/usr/share/man/man1/lostline.1.gz" ||
  fail "the package's manual page is not the source page"
help_names "$scratch/deb" /usr

echo "-- installing into a root of its own"
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
# The root's database knows none of the libraries the package depends on,
# and the machine's dpkg settings may leave documentation out: the demo
# board is part of what is tested.
dpkg_root() {
  dpkg --root="$root" --admindir="$admin" --log="$scratch/dpkg.log" --force-depends \
    --path-include='/usr/share/doc/lostline/*' "$@"
}
dpkg_root -i "$deb" >"$scratch/dpkg-install.log" 2>&1 || { cat "$scratch/dpkg-install.log"; fail "dpkg -i failed"; }
dpkg-query --admindir="$admin" -W -f='${Status}\n' lostline | grep -q ' installed$' ||
  fail "the package is not installed in $root"
bin=$root/usr/bin/lostline
[ -x "$bin" ] || fail "the installed lostline is not executable"
! readelf -S "$bin" | grep -qE '\.(debug_info|symtab)' || fail "the packaged lostline is not stripped"
[ "$("$bin" --version)" = "lostline $version" ] || fail "the installed lostline says $("$bin" --version)"
if command -v man >/dev/null; then
  MANPATH=$root/usr/share/man man -w lostline >/dev/null || fail "man finds no page in $root"
fi

echo "-- running the installed lostline on the demo board"
cp -r "$root/usr/share/doc/lostline/demo" "$scratch/board"
set +e
(cd "$scratch/board" && "$bin" --check) >"$scratch/check.txt" 2>&1
check_status=$?
(cd "$scratch/board" && "$bin") >"$scratch/console.txt" 2>&1
status=$?
set -e
cat "$scratch/check.txt"
[ "$check_status" -eq 0 ] || fail "lostline --check ended with $check_status on the demo board"
cat "$scratch/console.txt"
[ "$status" -eq 0 ] || fail "lostline ended with exit code $status"
shopt -s nullglob
notices=("$scratch"/board/USERS/USER*.BBS)
shopt -u nullglob
[ ${#notices[@]} -gt 0 ] || fail "no notice file USER*.BBS was written"
for f in "${notices[@]}"; do
  grep -q $'^Dropped carrier at .*\r$' "$f" || fail "$(basename "$f") holds no entry line"
  cmp -s <(tail -c 9 "$f") <(printf '@PAUSE@\r\n') || fail "$(basename "$f") does not end in the trailer lines"
done
# What the check said would be started afresh is what the run started.
diff <(grep -o 'USERS\\USER[0-9]*\.BBS would be started afresh' "$scratch/check.txt" | cut -d' ' -f1) \
     <(grep -o '^Writeing   [^ ]*' "$scratch/console.txt" | cut -c12-) ||
  fail "the check and the run differ on the notices started afresh"
echo "notices: $(cd "$scratch/board/USERS" && echo USER*.BBS)"

echo "-- removing it again"
dpkg_root -r lostline >"$scratch/dpkg-remove.log" 2>&1 || { cat "$scratch/dpkg-remove.log"; fail "dpkg -r failed"; }
[ ! -e "$bin" ] || fail "$bin is still there after dpkg -r"
[ ! -e "$root/usr/share/doc/lostline" ] || fail "the documentation is still there after dpkg -r"
[ "$(md5sum /var/lib/dpkg/status 2>/dev/null || true)" = "$status_before" ] ||
  fail "the machine's own dpkg database changed"
echo "package step passed"
