#!/usr/bin/env bash
# Runs stack_cost_bench of two 32-bit Windows builds in turn under Wine, on
# the same songs and AUQ files, and prints the best figure of each build:
#
#   bench/stack_cost.sh BUILD_A BUILD_B [TURNS]
#
# e.g. a build with QX_ASSUME_4_BYTE_STACK=ON (the default) against one
# configured with -DQX_ASSUME_4_BYTE_STACK=OFF, both with QX_BUILD_BENCH=ON
# and the tests built. Songs: QX_BENCH_SONGS (paths), else three of the
# module corpus; AUQ files: the shared conformance files.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_A BUILD_B [TURNS]" >&2; exit 2; }
a=$(cd "$1" && pwd); b=$(cd "$2" && pwd); turns=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${QX_SHARED_DIR:-$root/../shared}
corpus=${QX_CORPUS_DIR:-$HOME/.cache/qx-corpus-public}/files
songs=${QX_BENCH_SONGS:-"$corpus/heroes-sound-tracks__heroes01.xm $corpus/freedroid-data__The_Last_V8.mod $corpus/circuslinux-data__kaupunki.mod"}
wine_songs=(); for s in $songs; do wine_songs+=("Z:$s"); done
export WINEDEBUG=-all
out=$(mktemp -d)
for turn in $(seq "$turns"); do
  for build in "$a" "$b"; do
    WINEPREFIX=$build/wineprefix "$build/wine-run" "$build/stack_cost_bench.exe" 1 "Z:$shared/fixtures/auq" \
      "${wine_songs[@]}" >>"$out/$(basename "$build").txt"
  done
done
# Lowest figure per line and build.
for build in "$a" "$b"; do
  echo "== $(basename "$build") (best of $turns turns)"
  awk '{ key = $0; sub(/ +[0-9.]+ us.*/, "", key); value = $0; sub(/^.* +/, "", value);
         match($0, /[0-9.]+ us/); v = substr($0, RSTART, RLENGTH - 3) + 0;
         if (!(key in best) || v < best[key]) { best[key] = v; line[key] = $0 } order[key] = NR }
       END { n = 0; for (k in order) keys[++n] = k;
             for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (order[keys[j]] < order[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
             for (i = 1; i <= n; ++i) print line[keys[i]] }' "$out/$(basename "$build").txt"
done
rm -rf "$out"
