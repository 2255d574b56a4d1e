#!/usr/bin/env bash
# Checks the Windows ZIP that `cmake --build build-win32 --target package`
# makes: exactly the two plug-ins, both tools and the text; every program
# imports only DLLs that come with Windows; and, unpacked, qxplay finds the
# plug-ins beside it and plays a module under Wine.
#   check_package.sh ZIP OBJDUMP [MODULE]
set -euo pipefail
zip=$(realpath "$1") objdump=$2 module=${3:+$(realpath "$3")}
work=$(mktemp -d)
. "$(dirname "$0")/wine_session.sh"
trap 'wine_session_stop; rm -rf "$work"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

(cd "$work" && cmake -E tar xf "$zip")
top=$(ls "$work")
[ "$(echo "$top" | wc -l)" = 1 ] || fail "the archive holds more than one folder: $top"
dir=$work/$top
expected="README.txt auqenc.exe i_auq.zmx i_trk.zmx qxplay.exe"
found=$(cd "$dir" && find . -type f -printf '%P\n' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$found" = "$expected" ] || fail "the archive holds [$found], expected [$expected]"

# Windows' own DLLs; the compiler's runtime must be linked in.
system_dlls=" kernel32.dll user32.dll msvcrt.dll shell32.dll winmm.dll "
for program in i_auq.zmx i_trk.zmx qxplay.exe auqenc.exe; do
  for dll in $("$objdump" -p "$dir/$program" | awk '/DLL Name:/ {print tolower($3)}'); do
    case "$system_dlls" in *" $dll "*) ;; *) fail "$program imports $dll, which Windows does not provide" ;; esac
  done
done
grep -q "plug-in folder" "$dir/README.txt" || fail "README.txt says nothing about installing"

if [ -n "$module" ]; then
  # The run's Wine session if one is open (scripts/test.sh), else a prefix
  # of its own.
  wine_session_start "${QX_WINE_SESSION:-$work/wineprefix}"
  cp "$module" "$dir/song.mod"
  (cd "$dir" && wine qxplay.exe song.mod -w --quiet) || fail "the unpacked qxplay.exe does not play a module"
  [ "$(stat -c %s "$dir/song.wav")" -gt 44 ] || fail "the unpacked qxplay.exe wrote no sound"
fi
echo "check_package: $zip holds $expected; system DLLs only${module:+; plays a module under Wine}"
