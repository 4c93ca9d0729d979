#!/bin/bash
# Windows: cross-builds lostline.exe, mkfixture.exe and the tests with
# mingw-w64 and runs the tests under wine, in a fresh wine prefix of this
# step's own, headless (console programs need no display). The tests that
# need a console run once more on a terminal of their own (script(1)), where
# wine gives them one. Then the demo board is checked (--check) and run by
# lostline.exe and by the Linux build side by side, twice on the same day,
# and everything they write must be byte for byte the same. Last, the zip is made, its
# manual text checked against the page, and its lostline.exe run on its own demo board, then
# the steps of its demo's RUNNING.txt as written, from another drive. Prints how long the step took.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
build=${BUILD:-build}
win=${WIN_BUILD:-build-win}
jobs=${JOBS:-$(nproc)}

fail() {
  echo "60-windows: $*" >&2
  exit 1
}

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
command -v groff >/dev/null || need+=(groff-base)
command -v script >/dev/null || need+=(bsdutils)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  local rc=$?
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "-- cross build"
make windows JOBS="$jobs" WIN_BUILD="$win" >/dev/null
cmake --build "$win" -j "$jobs" >/dev/null
# Statically linked: no DLL but the system's own.
for exe in lostline mkfixture; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$win/$exe.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
      *) fail "$exe.exe needs $dll" ;;
    esac
  done
done

echo "-- wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

echo "-- tests under wine"
(cd "$win" && ctest --output-on-failure -j "$jobs")

echo "-- console tests on a terminal"
# Ctrl-Break cannot be sent by wine's console; that one test stays skipped.
for t in platform_win32_console_host_test driver_win32_console_run_test; do
  xml=$scratch/$t.xml
  script -qec "wine '$win/$t.exe' '--gtest_filter=-ConsoleBreakTest.*' '--gtest_output=xml:$(winepath -w "$xml")'" \
    /dev/null >"$scratch/$t.log" 2>&1 || { cat "$scratch/$t.log"; fail "$t failed on a terminal"; }
  [ -f "$xml" ] || fail "$t wrote no results"
  ! grep -q 'result="skipped"' "$xml" || fail "$t found no console on the terminal"
  echo "   $t: $(grep -o '<testsuites tests="[0-9]*"' "$xml" | tr -dc 0-9) tests passed"
done

echo "-- demo board, Linux and Windows builds side by side"
if [ ! -x "$build/lostline" ] || [ ! -x "$build/mkfixture" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" --target lostline mkfixture
fi
linux_bin=$(cd "$build" && pwd)
win_bin=$(cd "$win" && pwd)
demo_runs() {
  local onlin=$scratch/demo-linux onwin=$scratch/demo-windows
  rm -rf "$onlin" "$onwin"
  for b in "$onlin" "$onwin"; do
    mkdir -p "$b/USERS" "$b/DB"
    cp demo/lostline.cfg demo/LOSTLINE.MSG demo/users.txt "$b/"
    cp -r demo/LOGS "$b/"
  done
  "$linux_bin/mkfixture" --users demo/users.txt --reclen 1024 --keylen 25 "$onlin/DB/allusers"
  (cd "$onwin" && wine "$win_bin/mkfixture.exe" --users users.txt --reclen 1024 --keylen 25 'DB\allusers')
  diff -r "$onlin" "$onwin" >/dev/null || fail "mkfixture.exe wrote another database than mkfixture"
  # What --check foresees, and the help text, are the same words too; only
  # the help's last paragraph, where the documents are, differs.
  for args in --check --help; do
    (cd "$onlin" && "$linux_bin/lostline" $args) >"$scratch/linux$args.txt" || true
    (cd "$onwin" && wine "$win_bin/lostline.exe" $args) >"$scratch/windows$args.txt" || true
  done
  cmp "$scratch/linux--check.txt" "$scratch/windows--check.txt" || fail "lostline --check differs"
  cmp <(sed '/^More in /,$d' "$scratch/linux--help.txt") <(sed '/^More in /,$d' "$scratch/windows--help.txt") ||
    fail "lostline --help differs"
  grep -q '^More in lostline.txt' "$scratch/windows--help.txt" || fail "lostline.exe --help does not point to lostline.txt"
  for run in 1 2; do
    if [ "$run" = 2 ]; then
      # A notice from yesterday is started afresh; the others get appended to.
      touch -d '1 day ago' "$onlin/USERS/USER3.BBS" "$onwin/USERS/USER3.BBS"
    fi
    (cd "$onlin" && "$linux_bin/lostline") >"$scratch/console-linux-$run.txt"
    (cd "$onwin" && wine "$win_bin/lostline.exe") >"$scratch/console-windows-$run.txt"
    cmp "$scratch/console-linux-$run.txt" "$scratch/console-windows-$run.txt" ||
      fail "run $run: the console lines differ"
    diff -r "$onlin" "$onwin" || fail "run $run: the boards differ"
  done
  ls "$onwin/USERS"
}
day=$(date +%F)
demo_runs
if [ "$(date +%F)" != "$day" ]; then
  echo "(the day changed during the runs: once more)"
  demo_runs
fi
echo "   the notice files and console lines of both builds are the same"

echo "-- zip"
make windows-zip JOBS="$jobs" BUILD="$build" WIN_BUILD="$win" >/dev/null
zipfile=$(ls "$win"/lostline-*-win64.zip)
listing=$(unzip -Z1 "$zipfile")
# It unpacks into the folder LOSTLINE that its texts name (C:\LOSTLINE).
top=LOSTLINE
[ "$(cut -d/ -f1 <<<"$listing" | sort -u)" = "$top" ] || fail "the zip holds more than the folder $top"
for f in lostline.exe README.md lostline.txt docs/host.md docs/windows.md docs/scheduling.md demo/lostline.cfg \
         demo/LOSTLINE.MSG demo/LOGS/ACTIVITY.LOG demo/DB/allusers.DAT demo/DB/allusers.IX demo/USERS/ \
         demo/RUNNING.txt examples/lostline-task.cmd; do
  grep -qxF "$top/$f" <<<"$listing" || fail "the zip lacks $f"
done
unzip -q "$zipfile" -d "$scratch/unzipped"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
bash packaging/check-page.sh packaging/lostline.1 "$version" "$scratch/unzipped/$top/lostline.txt" ||
  fail "the zip's lostline.txt lacks what the manual page holds"
grep -qF 'C:\LOSTLINE\demo' "$scratch/unzipped/$top/demo/RUNNING.txt" ||
  fail "the zip's RUNNING.txt does not name the folder C:\\$top"
(cd "$scratch/unzipped/$top/demo" && wine ../lostline.exe) >"$scratch/console-zip.txt"
grep -q '^Writeing ' "$scratch/console-zip.txt" || fail "the zipped program wrote no progress line"
ls "$scratch/unzipped/$top/demo/USERS/"USER*.BBS >/dev/null || fail "the zipped program wrote no notice"
echo "   $zipfile"

echo "-- the demo's RUNNING.txt, step by step, from another drive"
bash tests/packaging/windows_running_test.sh "$zipfile"

echo "60-windows: passed in $((SECONDS - start)) s"
