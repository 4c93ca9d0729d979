#!/bin/bash
# Makes lostline-<version>-win64.zip from a Windows cross build. It unpacks
# into one folder LOSTLINE, so that unpacked into C:\ it is C:\LOSTLINE, the
# folder its texts name:
#
#   LOSTLINE/lostline.exe
#   LOSTLINE/README.md, docs/*.md, lostline.txt (the manual page as text)
#   LOSTLINE/demo/  the demo board, its user database built
#   LOSTLINE/examples/lostline-task.cmd  the scheduled task every five minutes
#
# The fixture maker is a tool of the source tree and stays out: the demo's
# database is built already.
#
# Text files get CR LF line ends. Usage: windows-zip.sh WIN_BUILD MKFIXTURE,
# MKFIXTURE being a mkfixture the build machine runs (it writes the same
# bytes as mkfixture.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
win=${1:?usage: windows-zip.sh WIN_BUILD MKFIXTURE}
mkfixture=${2:?usage: windows-zip.sh WIN_BUILD MKFIXTURE}

fail() {
  echo "windows-zip: $*" >&2
  exit 1
}
for tool in zip groff x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see the README's requirements)"
done
for f in "$win/lostline.exe" "$mkfixture"; do
  [ -f "$f" ] || fail "$f is missing: build first (make windows)"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $win/CMakeCache.txt"
name=lostline-$version-win64
folder=LOSTLINE

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$folder
mkdir -p "$top/demo/LOGS" "$top/demo/DB" "$top/demo/USERS"

crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

x86_64-w64-mingw32-strip -o "$top/lostline.exe" "$win/lostline.exe"
crlf README.md "$top/README.md"
mkdir -p "$top/docs"
for f in docs/*.md; do crlf "$f" "$top/docs/$(basename "$f")"; done
# The version and the documentation directory (the zip's folder) alone are
# filled in; the page's @-codes stay as they are.
sed -e "s/@PROJECT_VERSION@/$version/g" -e 's/@LOSTLINE_DOC_DIR@/C:\\eLOSTLINE/g' packaging/lostline.1 >"$stage/lostline.1"
groff -man -Tutf8 -P-cbou -rHY=0 "$stage/lostline.1" >"$stage/lostline.txt"
crlf "$stage/lostline.txt" "$top/lostline.txt"

for f in lostline.cfg LOSTLINE.MSG users.txt README.md; do crlf "demo/$f" "$top/demo/$f"; done
crlf demo/LOGS/ACTIVITY.LOG "$top/demo/LOGS/ACTIVITY.LOG"
crlf packaging/demo-RUNNING-windows.txt "$top/demo/RUNNING.txt"
mkdir -p "$top/examples"
crlf packaging/windows/lostline-task.cmd "$top/examples/lostline-task.cmd"
"$mkfixture" --users demo/users.txt --reclen 1024 --keylen 25 "$top/demo/DB/allusers"

zipfile=$win/$name.zip
rm -f "$zipfile"
(cd "$stage" && zip -q -X -r "$OLDPWD/$zipfile" "$folder")
echo "$zipfile"
