#!/usr/bin/env bash
# Renders every module of a corpus with the native qxplay and with the
# Windows qxplay.exe under Wine and compares the PCM byte for byte (through
# checksums). Exits 1 on any difference or failure, 0 when all are equal.
# qxplay.exe calls the plug-in as the player does, with the stack aligned to
# 4 bytes only and the calling convention checked.
#
#   usage: scripts/compare_native_wine.sh NATIVE_BUILD WIN32_BUILD CORPUS_DIR
#
# NATIVE_BUILD and WIN32_BUILD are build folders (qxplay and i_trk.zmx in
# the first, qxplay.exe, i_trk.zmx and wine-run in the second). CORPUS_DIR
# holds the .mod, .xm, .s3m and .it files, directly or in its files/ folder (the
# cache of ../shared/corpus/fetch.sh; fetch_s3m_it.sh fills s3m_it/). A song that never ends is compared over its
# first QX_COMPARE_MAX_SECONDS seconds (default 600).
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 NATIVE_BUILD WIN32_BUILD CORPUS_DIR" >&2
  exit 2
fi
native=$(cd "$1" && pwd) || exit 2
win32=$(cd "$2" && pwd) || exit 2
corpus=$3
[ -d "$corpus/files" ] && corpus=$corpus/files
corpus=$(cd "$corpus" && pwd) || exit 2
max_seconds=${QX_COMPARE_MAX_SECONDS:-600}

for need in "$native/qxplay" "$native/i_trk.zmx" "$win32/qxplay.exe" "$win32/i_trk.zmx" "$win32/wine-run"; do
  if [ ! -e "$need" ]; then
    echo "missing: $need" >&2
    exit 2
  fi
done
wine_run=$win32/wine-run
. "$(dirname "$0")/wine_session.sh"
trap wine_session_stop EXIT
wine_session_start "$win32/wineprefix" "$win32/desktop_keeper.exe"
# Wine sees the Unix root as drive Z:.
wine_path() { printf 'Z:%s' "$1"; }

checksum() { sha256sum | cut -d' ' -f1; }

files=0
different=0
failed=0
shopt -s nullglob nocaseglob
for file in "$corpus"/*.mod "$corpus"/*.xm "$corpus"/*.s3m "$corpus"/*.it; do
  name=$(basename "$file")
  files=$((files + 1))
  native_sum=$("$native/qxplay" "$file" --quiet --max-seconds "$max_seconds" -o - | checksum; exit "${PIPESTATUS[0]}")
  native_status=$?
  # Every call into i_trk.zmx with the stack at another 4-byte alignment, as
  # the player's own calls may come.
  wine_sum=$("$wine_run" "$win32/qxplay.exe" "$(wine_path "$file")" --quiet --max-seconds "$max_seconds" \
             --stack-offset cycle -o - | checksum;
             exit "${PIPESTATUS[0]}")
  wine_status=$?
  if [ $native_status -ne 0 ] || [ $wine_status -ne 0 ]; then
    echo "FAILED    $name (native exit $native_status, Wine exit $wine_status)"
    failed=$((failed + 1))
  elif [ "$native_sum" != "$wine_sum" ]; then
    echo "DIFFERENT $name (native $native_sum, Wine $wine_sum)"
    different=$((different + 1))
  else
    echo "same      $name $native_sum"
  fi
done
if [ $files -eq 0 ]; then
  echo "no .mod, .xm, .s3m or .it files in $corpus" >&2
  exit 2
fi
echo "$files files: $((files - different - failed)) identical, $different different, $failed failed"
[ $different -eq 0 ] && [ $failed -eq 0 ]
