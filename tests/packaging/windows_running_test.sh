#!/bin/bash
# Runs the steps of the Windows zip's demo/RUNNING.txt as it writes them,
# under wine, in one Command Prompt that starts on another drive than C:,
# with the zip unpacked into C:\ as the text says. Each step's output must
# show what the text promises of it.
#
#   windows_running_test.sh ZIP      (WINEPREFIX: a wine prefix made ready)
#
# C:\LOSTLINE of the prefix is the test's for the while: the test refuses a
# prefix that has one already, and takes its own away at the end.
set -euo pipefail
zip=${1:?usage: windows_running_test.sh ZIP}
: "${WINEPREFIX:?the wine prefix to use}"
export WINEDEBUG=-all

fail() {
  echo "windows_running_test: $*" >&2
  exit 1
}

drive_c=$WINEPREFIX/drive_c
[ -d "$drive_c" ] || fail "$WINEPREFIX is no wine prefix made ready (wineboot -i)"
[ ! -e "$drive_c/LOSTLINE" ] || fail "$drive_c/LOSTLINE is there already; not touching it"
# The first free drive letter after C:, mapped to a scratch directory.
letter=
for l in d e f g h i j k l m n o p q r s t u v w x y; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ] && [ ! -L "$WINEPREFIX/dosdevices/$l:" ]; then
    letter=$l
    break
  fi
done
[ -n "$letter" ] || fail "no free drive letter in $WINEPREFIX"
scratch=$(mktemp -d)
cleanup() {
  rm -f "$WINEPREFIX/dosdevices/$letter:"
  rm -rf "$drive_c/LOSTLINE" "$scratch"
}
trap cleanup EXIT
ln -s "$scratch" "$WINEPREFIX/dosdevices/$letter:"
unzip -q "$zip" -d "$drive_c"
running=$drive_c/LOSTLINE/demo/RUNNING.txt
[ -f "$running" ] || fail "the zip holds no LOSTLINE/demo/RUNNING.txt"

# The steps: the text's indented lines, in order.
mapfile -t steps < <(tr -d '\r' <"$running" | sed -n 's/^    \([^ ].*\)$/\1/p')
[ ${#steps[@]} -gt 0 ] || fail "RUNNING.txt shows no step"

# What each step's output must hold; a step this table does not know fails,
# so that a new step of the text is looked at too. chcp cannot switch code
# pages under wine: its step must say so, as the text does.
expect() {
  case $1 in
    'cd '*) echo '' ;;  # whether it got there, the steps after it show
    '..\lostline.exe --check') echo 'A real run would go through.' ;;
    '..\lostline.exe' | '..\lostline.exe > run.txt') echo '' ;;
    'type run.txt') echo 'Writeing   USERS\USER3.BBS' ;;
    'dir USERS') echo 'USER3.BBS' ;;
    'chcp 437') echo 'Invalid code page' ;;
    'type USERS\USER3.BBS') echo 'Dropped carrier at   08:55  on 14-Jun-94' ;;
    *) return 1 ;;
  esac
}
batch=""
for i in "${!steps[@]}"; do
  expect "${steps[$i]}" >/dev/null || fail "RUNNING.txt shows a step this test does not know: ${steps[$i]}"
  batch+="echo ==== step $i"$'\r\n'"${steps[$i]}"$'\r\n'
done
printf '@echo off\r\n%secho ==== end\r\n' "$batch" >"$scratch/steps.bat"

# Started in the mapped directory, wine's Command Prompt starts on that drive.
out=$(cd "$scratch" && wine cmd /c "${letter^^}:\\steps.bat" 2>&1 | tr -d '\r') || true
grep -qxF '==== end' <<<"$out" || fail "the steps did not run to their end:"$'\n'"$out"
for i in "${!steps[@]}"; do
  said=$(awk -v from="==== step $i" '$0 == from { on = 1; next } /^==== / { on = 0 } on' <<<"$out")
  want=$(expect "${steps[$i]}")
  if [ -n "$want" ]; then
    grep -qF -- "$want" <<<"$said" ||
      fail "step '${steps[$i]}' did not show '$want'; it showed:"$'\n'"$said"
  fi
  if [ "${steps[$i]}" = 'chcp 437' ]; then
    grep -qF "\"$want\"" "$running" || fail "RUNNING.txt does not say that chcp says \"$want\" under wine"
  fi
done
# Each run ran in the demo folder, not on the drive the prompt started on.
[ -z "$(ls -A "$scratch" | grep -vxF steps.bat)" ] || fail "the steps wrote on ${letter^^}: $(ls "$scratch")"
echo "windows_running_test: the ${#steps[@]} steps of RUNNING.txt, run from ${letter^^}:, did what it says"
