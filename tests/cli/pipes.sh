#!/usr/bin/env bash
# auqenc through pipes, as in `sox song.flac -t wav - | auqenc - -o song.auq`:
# a pipe gives the same file as the file itself; a WAV whose header gives
# no length (a writer that could not seek back) is read to its end and the
# AUQ file gets the real length; standard output takes a file that plays
# bit-exactly although its lengths cannot be filled in afterwards.
#   pipes.sh WORK_FOLDER EXAMPLE.wav QXPLAY AUQENC [EMULATOR...]
set -euo pipefail
work=$1 example=$2 qxplay=$3 auqenc=$4
shift 4
run=("$@")
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*"; exit 1; }
frames=$(( ($(stat -c %s "$example") - 44) / 4 ))

"${run[@]}" "$auqenc" "$example" -o "$work/file.auq" -q
cat "$example" | "${run[@]}" "$auqenc" - -o "$work/pipe.auq" -q
cmp "$work/file.auq" "$work/pipe.auq" || fail "a pipe gives another file than the file"

# The data size field all ones: "to the end".
{ head -c 40 "$example"; printf '\377\377\377\377'; tail -c +45 "$example"; } |
  "${run[@]}" "$auqenc" - -o "$work/unknown.auq" -q
"${run[@]}" "$qxplay" --info "$work/unknown.auq" | grep -q "length: $frames samples" ||
  fail "the length of a stream without one is not filled in"
"${run[@]}" "$qxplay" --info "$work/unknown.auq" | grep -q "announced length" &&
  fail "the announced length disagrees with the blocks"

# Standard input to standard output.
"${run[@]}" "$auqenc" - <"$example" >"$work/stdout.auq"
"${run[@]}" "$qxplay" "$work/stdout.auq" -o "$work/stdout.wav" --quiet
cmp "$example" "$work/stdout.wav" || fail "the file from standard output does not play back exactly"
rm -rf "$work"
echo passed
