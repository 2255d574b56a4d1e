#!/usr/bin/env bash
# auqenc against flac -5 (lossless) and oggenc (lossy), on a 5- and a
# 60-minute WAV of music, in one run:
#  1. CPU time (user + system), wall time and peak resident memory of the
#     whole process (GNU time) for flac -5, auqenc on 1, 2, 4 and 8 threads,
#     oggenc, auqenc --lossy alone (which codes lossless beside it) and
#     --lossy --quality 40 (the same file, lossy only) on 1 and 8 threads,
#     and with --reference
#     an older auqenc beside them (lossless and --lossy). The commands run in
#     turn, round after round; each figure is the median over the rounds, the
#     ratios to the peer are taken round by round. Then the scaling of the
#     lossless coder: its speed-up in wall time and its CPU time (all
#     threads together) against one thread, and against the reference.
#  2. A rate table on the three songs: auqenc's quality scale, --bitrate and
#     --lossy alone beside oggenc -q 0, 3, 5: kbit/s, SNR and auqenc's
#     noise-to-mask ratio (bench/noise_to_mask), every auqenc file decoded
#     through i_auq by qxplay (oggenc's by oggdec); with --wine, through
#     the Windows plug-in under Wine too, against the native decoding.
# Not a test: it prints, it does not judge. The machine's load is printed
# before and after each part.
#   bench/encoders.sh BUILD_FOLDER [ROUNDS] [--reference OLD_AUQENC] [--wine BUILD_WIN32] [--minutes "5 60"]
#                     [--parts "time rates"] [--encoders "flac auqenc_j1 ..."]
# BUILD_FOLDER needs QX_BUILD_BENCH=ON (for noise_to_mask). The music:
# songs of the module corpus rendered by i_trk for 150 s each (the example
# tune when the corpus is missing), joined and repeated to length.
set -euo pipefail
build=$(realpath "$1")
shift
rounds=3 reference="" wine_build="" lengths="5 60" stages="time rates" chosen=""
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) lengths=$2; shift 2 ;;
    --parts) stages=$2; shift 2 ;;
    --encoders) chosen=$2; shift 2 ;;
    --reference) reference=$(realpath "$2"); shift 2 ;;
    --wine) wine_build=$(realpath "$2"); shift 2 ;;
    *) rounds=$1; shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
corpus=${QX_CORPUS_DIR:-$HOME/.cache/qx-corpus-public}/files
work=$(mktemp -d)
. "$here/../scripts/wine_session.sh"
trap 'rm -rf "$work"; [ -z "$wine_build" ] || wine_session_stop' EXIT
[ -z "$wine_build" ] || wine_session_start "$wine_build/wineprefix"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"; }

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
for minutes in $lengths; do
  python3 "$here/../tests/cli/long_wav.py" "$work/music.wav" $((minutes * 60)) >"$work/music$minutes.wav"
done

# 1. Time and memory.
if [[ " $stages " == *" time "* ]]; then
encoders=(flac auqenc_j1 auqenc_j2 auqenc_j4 auqenc_j8 oggenc lossy_j1 lossy_j8 q40_j1 q40_j8)
[ -n "$reference" ] && encoders+=(reference reference_lossy)
# shellcheck disable=SC2206
[ -n "$chosen" ] && encoders=($chosen)
peer_of() {
  case $1 in
    auqenc_* | reference) echo flac ;;
    lossy_* | q40_* | reference_lossy) echo oggenc ;;
  esac
}
command_for() {  # ENCODER IN OUT_BASE: sets cmd
  case $1 in
    flac) cmd=(flac -5 -f -s -o "$3.flac" "$2") ;;
    auqenc_j*) cmd=("$build/auqenc" "$2" -o "$3.$1.auq" -f -q -j "${1#auqenc_j}") ;;
    oggenc) cmd=(oggenc -Q -o "$3.ogg" "$2") ;;
    lossy_j*) cmd=("$build/auqenc" "$2" -o "$3.$1.auq" -f -q --lossy -j "${1#lossy_j}") ;;
    q40_j*) cmd=("$build/auqenc" "$2" -o "$3.$1.auq" -f -q --lossy --quality 40 -j "${1#q40_j}") ;;
    reference) cmd=("$reference" "$2" -o "$3.reference.auq" -f -q) ;;
    reference_lossy) cmd=("$reference" "$2" -o "$3.reference_lossy.auq" -f -q --lossy) ;;
  esac
}
output_of() {
  case $1 in
    flac) echo "$2.flac" ;;
    oggenc) echo "$2.ogg" ;;
    *) echo "$2.$1.auq" ;;
  esac
}
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
column() { echo "$1" | tr ' ' '\n' | grep .; }
ratio_median() { paste -d' ' <(column "$1") <(column "$2") | awk '{print ($2 > 0) ? $1 / $2 : 0}' | median; }

echo "== time and memory (median of $rounds rounds; ratios round by round)"
load
printf '%-7s %-16s %8s %8s %9s %8s %12s %12s\n' WAV encoder "CPU s" "wall s" "peak MiB" "MiB out" "CPU vs peer" "wall vs peer"
for minutes in $lengths; do
  in=$work/music$minutes.wav
  declare -A cpu=() wall=() peak=()
  for _ in $(seq 1 "$rounds"); do
    for e in "${encoders[@]}"; do
      command_for "$e" "$in" "$work/out"
      /usr/bin/time -f '%U %S %e %M' -o "$work/time" "${cmd[@]}"
      read -r user system elapsed kib <"$work/time"
      cpu[$e]+="$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') "
      wall[$e]+="$elapsed "
      peak[$e]+="$kib "
    done
  done
  for e in "${encoders[@]}"; do
    c=$(column "${cpu[$e]}" | median)
    w=$(column "${wall[$e]}" | median)
    p=$(column "${peak[$e]}" | median)
    size=$(stat -c %s "$(output_of "$e" "$work/out")")
    cpu_ratio="" wall_ratio=""
    if peer=$(peer_of "$e"); [ -n "$peer" ]; then
      cpu_ratio=$(printf 'x%.2f %s' "$(ratio_median "${cpu[$e]}" "${cpu[$peer]}")" "$peer")
      wall_ratio=$(printf 'x%.2f %s' "$(ratio_median "${wall[$e]}" "${wall[$peer]}")" "$peer")
    fi
    printf '%-7s %-16s %8.2f %8.2f %9.1f %8.1f %12s %12s\n' "${minutes} min" "$e" "$c" "$w" \
      "$(awk -v k="$p" 'BEGIN {print k / 1024}')" "$(awk -v b="$size" 'BEGIN {print b / 1048576}')" \
      "$cpu_ratio" "$wall_ratio"
  done
  echo "  the lossless coder, $minutes min: speed-up in wall time; CPU time of all threads against 1 thread"
  for j in 1 2 4 8; do
    line=$(printf '    %d threads: wall x%.2f faster, CPU x%.2f' "$j" \
      "$(ratio_median "${wall[auqenc_j1]}" "${wall[auqenc_j$j]}")" \
      "$(ratio_median "${cpu[auqenc_j$j]}" "${cpu[auqenc_j1]}")")
    if [ -n "$reference" ]; then
      line+=$(printf ', CPU against the reference (one thread) x%.2f' "$(ratio_median "${cpu[auqenc_j$j]}" "${cpu[reference]}")")
    fi
    echo "$line"
  done
  unset cpu wall peak
done
load
fi
[[ " $stages " == *" rates "* ]] || exit 0

# 2. Rates and noise on the songs.
echo
echo "== rates on the songs: kbit/s, SNR dB, noise-to-mask dB, % of bands above the mask"
load
settings=("--quality 0" "--quality 20" "--quality 40" "--quality 60" "--quality 80" "--quality 100"
          "--bitrate 96" "--bitrate 128" "--bitrate 192" "" "--joint-stereo --quality 40")
printf '%-36s' setting
for i in "${!parts[@]}"; do printf ' | %-32s' "$(basename "${songs[$i]}")"; done
echo
kbps() { awk -v b="$(stat -c %s "$1")" -v f="$(($(stat -c %s "$2") - 44))" 'BEGIN {printf "%.1f", b * 8 / (f / 4 / 44100) / 1000}'; }
row() {  # LABEL, then per song: KBPS FIGURES
  printf '%-36s' "$1"
  shift
  while [ $# -gt 0 ]; do
    printf ' | %6s %-25s' "$1" "$(echo "$2" | awk '{printf "%6.2f %6.2f %5.1f %%", $1, $2, $3}')"
    shift 2
  done
  echo
}
wine_check=""
for s in "${settings[@]}"; do
  cells=()
  for i in "${!parts[@]}"; do
    # shellcheck disable=SC2086
    "$build/auqenc" "${parts[$i]}" -o "$work/r.auq" -f -q --lossy $s
    "$build/qxplay" "$work/r.auq" -o "$work/r.wav" -f --quiet
    cells+=("$(kbps "$work/r.auq" "${parts[$i]}")" "$("$build/noise_to_mask" "${parts[$i]}" "$work/r.wav")")
    if [ -n "$wine_build" ]; then
      wine "$wine_build/qxplay.exe" "$work/r.auq" -o "$work/w.wav" -f --quiet
      wine_check+="$(printf '%-36s song %d: Windows plug-in against native: %s' "${s:---lossy}" "$i" \
        "$("$build/noise_to_mask" "$work/r.wav" "$work/w.wav" |
          awk '{printf "SNR %s dB, samples at most %s apart, %s %% differ, %s frames missing", $1, $4, $5, $6}')")"$'\n'
    fi
  done
  row "auqenc --lossy ${s}" "${cells[@]}"
done
for q in 0 3 5; do
  cells=()
  for i in "${!parts[@]}"; do
    oggenc -Q -q "$q" -o "$work/r.ogg" "${parts[$i]}"
    oggdec -Q -o "$work/r.wav" "$work/r.ogg"
    cells+=("$(kbps "$work/r.ogg" "${parts[$i]}")" "$("$build/noise_to_mask" "${parts[$i]}" "$work/r.wav")")
  done
  row "oggenc -q $q" "${cells[@]}"
done
cells=()
for i in "${!parts[@]}"; do
  "$build/auqenc" "${parts[$i]}" -o "$work/r.auq" -f -q
  cells+=("$(kbps "$work/r.auq" "${parts[$i]}")" "200 -30 0")
done
row "auqenc (lossless)" "${cells[@]}"
[ -n "$wine_check" ] && printf '%s' "$wine_check"
load
