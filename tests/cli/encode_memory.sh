#!/usr/bin/env bash
# A 2-hour WAV, fed through a pipe, encodes in as little memory as a
# 30-second one: auqenc keeps a few key groups of the input per worker
# thread, never the file. Eight workers, whatever the machine's processor
# count, each with its own byte models (about 1 MiB) and two key groups.
# Likewise --lossy alone (which codes lossless beside it) on 20 minutes
# against 90 seconds (enough key groups of 3 s to keep every worker busy).
#   encode_memory.sh WORK_FOLDER EXAMPLE.wav QXPLAY -- [EMULATOR] AUQENC
# Peak resident memory comes from GNU time. Under an emulator (Wine) only
# the growth counts, since the emulator's own memory is in the figure.
set -euo pipefail
work=$1 example=$2 qxplay=$3
shift 4
here=$(cd "$(dirname "$0")" && pwd)
max_growth_kib=8192   # what the 2-hour run may need beyond the 30-second one
max_native_kib=24576  # and at all, natively
max_native_lossy_kib=65536
max_native_long_groups_kib=98304  # 48 workers each with two such groups would take 400 MiB
mkdir -p "$work"

peak_kib() {  # SECONDS OPTIONS COMMAND... -> peak resident KiB of encoding that much
  local seconds=$1 options=$2
  shift 2
  # shellcheck disable=SC2086
  python3 "$here/long_wav.py" "$example" "$seconds" |
    /usr/bin/time -f %M -o "$work/rss" "$@" - -o "$work/long.auq" -f -q -j 8 $options
  tail -1 "$work/rss"
}

short=$(peak_kib 30 "" "$@")
long=$(peak_kib 7200 "" "$@")
echo "peak resident memory: 30 s: $short KiB, 2 hours: $long KiB"
info=$("${@:1:$#-1}" "$qxplay" --info "$work/long.auq")
rm -f "$work/long.auq"
case "$info" in
  *"length: 317520000 samples, 120:00.000"*) ;;
  *) echo "the 2-hour file does not hold 2 hours: $info"; exit 1 ;;
esac
if [ $((long - short)) -gt $max_growth_kib ]; then
  echo "the 2-hour encoding needed $((long - short)) KiB more than the 30-second one (at most $max_growth_kib)"
  exit 1
fi
if [ $# -eq 1 ] && [ "$long" -gt $max_native_kib ]; then
  echo "the 2-hour encoding needed $long KiB (at most $max_native_kib)"
  exit 1
fi
short=$(peak_kib 90 --lossy "$@")
long=$(peak_kib 1200 --lossy "$@")
echo "--lossy: 90 s: $short KiB, 20 minutes: $long KiB"
rm -f "$work/long.auq"
if [ $((long - short)) -gt $max_growth_kib ]; then
  echo "the 20-minute lossy encoding needed $((long - short)) KiB more than the 90-second one (at most $max_growth_kib)"
  exit 1
fi
if [ $# -eq 1 ] && [ "$long" -gt $max_native_lossy_kib ]; then
  echo "the 20-minute lossy encoding needed $long KiB (at most $max_native_lossy_kib)"
  exit 1
fi
# Long key groups on many workers: the groups in flight stay within a
# fixed share of memory (fewer workers get groups), whatever -j says.
short=$(peak_kib 60 "-j 48 --key-interval 256" "$@")
long=$(peak_kib 600 "-j 48 --key-interval 256" "$@")
echo "-j 48, key groups of 4 MiB: 60 s: $short KiB, 10 minutes: $long KiB"
rm -f "$work/long.auq"
if [ $# -eq 1 ] && [ "$long" -gt $max_native_long_groups_kib ]; then
  echo "10 minutes in key groups of 4 MiB on 48 workers needed $long KiB (at most $max_native_long_groups_kib)"
  exit 1
fi
echo "passed"
