#!/bin/bash
# The manual page, the staged install and the Debian package: lints the page,
# installs into a staging directory, builds the package, installs it on this
# machine, runs the installed lostline on a scratch copy of the installed demo
# board and removes the package again. The machine is left as it was found,
# also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}

fail() {
  echo "50-package: $*" >&2
  exit 1
}

command -v groff >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq groff-base
}

if dpkg-query -W -f='${Status}\n' lostline 2>/dev/null | grep -q ' installed$'; then
  fail "a lostline package is installed already; this step installs and removes its own, so remove that one first (dpkg -r lostline)"
fi

scratch=$(mktemp -d)
installed=0
cleanup() {
  local rc=$?
  if [ "$installed" = 1 ]; then
    echo "-- removing the package"
    dpkg -r lostline >/dev/null || rc=1
  fi
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "-- manual page"
lint=$(groff -man -ww -z packaging/lostline.1 2>&1)
[ -z "$lint" ] || fail "groff warns about packaging/lostline.1:"$'\n'"$lint"

echo "-- staged install"
make install DESTDIR="$scratch/stage" PREFIX=/opt/lostline >/dev/null
for f in bin/lostline share/man/man1/lostline.1* share/doc/lostline/README.md \
         share/doc/lostline/demo/lostline.cfg share/doc/lostline/demo/DB/allusers.DAT; do
  compgen -G "$scratch/stage/opt/lostline/$f" >/dev/null || fail "staged install lacks $f"
done
[ -x "$scratch/stage/opt/lostline/bin/lostline" ] || fail "staged lostline is not executable"

echo "-- package"
make package
debs=("$build"/lostline_1.0.0_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one $build/lostline_1.0.0_*.deb, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -f "$deb" Package Version Maintainer Section Depends
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/lostline ./usr/share/man/man1/lostline.1.gz ./usr/share/doc/lostline/README.md \
         ./usr/share/doc/lostline/demo/lostline.cfg ./usr/share/doc/lostline/demo/LOGS/ACTIVITY.LOG \
         ./usr/share/doc/lostline/demo/DB/allusers.DAT ./usr/share/doc/lostline/demo/DB/allusers.IX \
         ./usr/share/doc/lostline/demo/USERS/; do
  grep -qxF -- "$f" <<<"$contents" || fail "the package lacks $f"
done

echo "-- installing $deb"
installed=1
dpkg -i "$deb" >/dev/null
bin=$(dpkg -L lostline | grep -E '/bin/lostline$')
[ -x "$bin" ] || fail "the installed lostline ($bin) is not executable"
echo "installed: $bin"

if command -v man >/dev/null && [ -f /usr/share/man/man1/lostline.1.gz ]; then
  page=$(man -w lostline) || fail "man -w lostline finds no page"
  echo "manual: $page"
fi

# The installed demo board; a machine whose dpkg leaves documentation out
# gets it from the package file itself.
demo=/usr/share/doc/lostline/demo
if [ ! -f "$demo/lostline.cfg" ]; then
  echo "(documentation not unpacked on this machine: taking the demo from $deb)"
  dpkg-deb -x "$deb" "$scratch/unpacked"
  demo=$scratch/unpacked/usr/share/doc/lostline/demo
fi
cp -r "$demo" "$scratch/board"

echo "-- running $bin on the demo board"
set +e
(cd "$scratch/board" && "$bin") >"$scratch/console.txt" 2>&1
status=$?
set -e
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
grep -q '^Writeing ' "$scratch/console.txt" || fail "no progress line on the console"
echo "notices: $(cd "$scratch/board/USERS" && echo USER*.BBS)"

echo "-- removing the package"
dpkg -r lostline >/dev/null
installed=0
[ ! -e "$bin" ] || fail "$bin is still there after dpkg -r"
[ ! -e /usr/share/doc/lostline ] || fail "/usr/share/doc/lostline is still there after dpkg -r"
[ ! -e /usr/share/man/man1/lostline.1.gz ] || fail "the manual page is still there after dpkg -r"
echo "package step passed"
