#!/usr/bin/env bash
# auqenc against flac -5 (lossless) and oggenc (lossy): CPU time (user +
# system) and peak resident memory of the whole process, from GNU time, on a
# 5- and a 60-minute WAV of music. The commands run in turn, round after
# round, and each figure is the median over the rounds; the ratio to the
# peer is taken round by round. Not a test: it prints, it does not judge.
#   bench/encoders.sh BUILD_FOLDER [ROUNDS]
# The music: songs of the module corpus rendered by i_trk (the example tune
# when the corpus is missing), repeated to length.
set -euo pipefail
build=$(realpath "$1") rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
corpus=${QX_CORPUS_DIR:-$HOME/.cache/qx-corpus-public}/files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

songs=()
for name in heroes-sound-tracks__heroes01.xm freedroid-data__The_Last_V8.mod heroes-sound-tracks__heroes05.xm; do
  [ -f "$corpus/$name" ] && songs+=("$corpus/$name")
done
if [ ${#songs[@]} -eq 0 ]; then
  "$build/make_example_mod" "$work/example.mod"
  songs=("$work/example.mod")
fi
parts=()
for i in "${!songs[@]}"; do
  cp "${songs[$i]}" "$work/song$i.${songs[$i]##*.}"
  "$build/qxplay" "$work/song$i.${songs[$i]##*.}" -o "$work/part$i.wav" --max-seconds 150 --quiet
  parts+=("$work/part$i.wav")
done
sox "${parts[@]}" "$work/music.wav"
for minutes in 5 60; do
  python3 "$here/../tests/cli/long_wav.py" "$work/music.wav" $((minutes * 60)) >"$work/music$minutes.wav"
done

encoders=(auqenc flac auqenc_lossy oggenc)
peer_of() { case $1 in auqenc) echo flac ;; auqenc_lossy) echo oggenc ;; esac; }
command_for() {  # ENCODER IN OUT_BASE: sets cmd
  case $1 in
    auqenc) cmd=("$build/auqenc" "$2" -o "$3.auq" -f -q) ;;
    auqenc_lossy) cmd=("$build/auqenc" "$2" -o "$3.lossy.auq" -f -q --lossy) ;;
    flac) cmd=(flac -5 -f -s -o "$3.flac" "$2") ;;
    oggenc) cmd=(oggenc -Q -o "$3.ogg" "$2") ;;
  esac
}
output_of() { case $1 in auqenc) echo "$2.auq" ;; auqenc_lossy) echo "$2.lossy.auq" ;; flac) echo "$2.flac" ;; oggenc) echo "$2.ogg" ;; esac; }
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

printf '%-8s %-14s %10s %10s %10s %12s %s\n' WAV encoder "CPU s" "peak MiB" "MiB out" "CPU vs peer" "(median of $rounds rounds)"
for minutes in 5 60; do
  in=$work/music$minutes.wav
  declare -A cpu=() peak=()
  for _ in $(seq 1 "$rounds"); do
    for e in "${encoders[@]}"; do
      command_for "$e" "$in" "$work/out"
      /usr/bin/time -f '%U %S %M' -o "$work/time" "${cmd[@]}"
      read -r user system kib <"$work/time"
      cpu[$e]+="$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') "
      peak[$e]+="$kib "
    done
  done
  for e in "${encoders[@]}"; do
    c=$(echo "${cpu[$e]}" | tr ' ' '\n' | grep . | median)
    p=$(echo "${peak[$e]}" | tr ' ' '\n' | grep . | median)
    size=$(stat -c %s "$(output_of "$e" "$work/out")")
    ratio=""
    if peer=$(peer_of "$e"); [ -n "$peer" ]; then
      ratio=$(paste -d' ' <(echo "${cpu[$e]}" | tr ' ' '\n' | grep .) <(echo "${cpu[$peer]}" | tr ' ' '\n' | grep .) |
              awk '{print ($2 > 0) ? $1 / $2 : 0}' | median)
      ratio=$(printf 'x%.2f %s' "$ratio" "$peer")
    fi
    printf '%-8s %-14s %10.2f %10.1f %10.1f %12s\n' "${minutes} min" "$e" "$c" "$(awk -v k="$p" 'BEGIN {print k / 1024}')" \
      "$(awk -v b="$size" 'BEGIN {print b / 1048576}')" "$ratio"
  done
  unset cpu peak
done
