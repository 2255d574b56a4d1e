#!/usr/bin/env bash
# Builds the plug-ins and plays the bundled example through qxplay:
# a module composed and synthesised by make_example_mod, rendered by i_trk to
# build/example/example.wav, then encoded with auqenc and played back through
# i_auq to build/example/example_auq.wav. A second run replaces the files (-f).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh native
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
out=build/example
mkdir -p $out
build/make_example_mod $out/example.mod
build/qxplay $out/example.mod -o $out/example.wav -f
build/qxplay $out/example.mod --info
echo "wrote $out/example.wav"
build/auqenc $out/example.wav $out/example.auq -f
build/qxplay $out/example.auq --info
build/qxplay $out/example.auq -o $out/example_auq.wav -f
if cmp -s <(tail -c +45 $out/example.wav) <(tail -c +45 $out/example_auq.wav); then
  echo "wrote $out/example.auq and $out/example_auq.wav: the AUQ round trip is bit-exact"
else
  echo "the AUQ round trip differs from the original PCM" >&2
  exit 1
fi
