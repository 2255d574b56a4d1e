#!/usr/bin/env bash
# Prints a SHA-256 for everything a build's tools and plug-ins produce from
# files a user cares about, one line per output, so that two builds can be
# compared with diff (a change that must not change any output):
#
#   scripts/output_hashes.sh BUILD WORK_DIR > hashes.txt
#
#   corpus/NAME        the module corpus rendered by qxplay (i_trk), raw PCM
#   fixtures/NAME      the shared AUQ conformance files played by qxplay (i_auq)
#   auqenc/OPTS/NAME   auqenc's output for a few WAV files under several
#                      option sets (lossless, lossy at three degrees, joint
#                      stereo, qualities), and
#   played/OPTS/NAME   that output played back by qxplay (i_auq)
#
# BUILD is a native build folder (qxplay, auqenc, the plug-ins). WORK_DIR
# keeps the WAV inputs between runs, so that every build encodes the same
# ones: they are made on the first run (a few corpus songs, cut to 20 s and
# to odd lengths, so that the last block is short). QX_CORPUS_DIR and
# QX_SHARED_DIR as for the tests.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD WORK_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"; work=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${QX_CORPUS_DIR:-$HOME/.cache/qx-corpus-public}
shared=${QX_SHARED_DIR:-$root/../shared}
qxplay() { "$build/qxplay" --plugins "$build" --quiet "$@"; }
hash() { sha256sum | cut -d' ' -f1; }

for folder in files s3m_it; do
  [ -d "$corpus/$folder" ] || continue
  for song in "$corpus/$folder"/*; do
    case "$song" in *.mod|*.MOD|*.xm|*.XM|*.s3m|*.S3M|*.it|*.IT) ;; *) continue ;; esac
    echo "$( (qxplay "$song" -o - --max-seconds 600 2>/dev/null || echo "status $?") | hash) corpus/$(basename "$song")"
  done
done

for fixture in "$shared"/fixtures/auq/*.auq; do
  echo "$( (qxplay "$fixture" -o - 2>/dev/null || echo "status $?") | hash) fixtures/$(basename "$fixture")"
done

mkdir -p "$work/wav"
if [ ! -e "$work/wav/.made" ]; then
  n=0
  for song in heroes-sound-tracks__heroes01.xm freedroid-data__The_Last_V8.mod circuslinux-data__kaupunki.mod; do
    [ -e "$corpus/files/$song" ] || continue
    n=$((n + 1))
    qxplay "$corpus/files/$song" -o "$work/wav/full$n.wav" -f --max-seconds 20
    # An odd length: the last block of every coding is short.
    sox "$work/wav/full$n.wav" "$work/wav/cut$n.wav" trim 0 "$((7 + n)).$((n * 137))"
  done
  sox "$work/wav/cut1.wav" -c 1 "$work/wav/mono.wav"
  sox "$work/wav/cut1.wav" -b 8 "$work/wav/eight.wav"
  touch "$work/wav/.made"
fi
options_sets=(
  ""
  "--key-interval 3"
  "--lossy"
  "--lossy --degree 8"
  "--lossy --degree 12 --quality 90"
  "--lossy --joint-stereo --quality 30"
)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for options in "${options_sets[@]}"; do
  label=${options:-lossless}; label=${label// /_}
  for wav in "$work"/wav/*.wav; do
    name=$(basename "$wav" .wav)
    # shellcheck disable=SC2086
    if "$build/auqenc" "$wav" "$out/$name.auq" -f -q $options 2>/dev/null; then
      echo "$(hash <"$out/$name.auq") auqenc/$label/$name"
      echo "$( (qxplay "$out/$name.auq" -o - 2>/dev/null || echo "status $?") | hash) played/$label/$name"
    else
      echo "status $? auqenc/$label/$name"
    fi
  done
done
