#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds every configuration and runs
# every test: native, under Wine (the 32-bit Windows DLLs), the Windows ZIP,
# with sanitizers,
# and the fuzz targets briefly on their saved inputs.
#   QX_SHARED_DIR   the shared fixtures and corpus script (default ../shared)
#   QX_CORPUS_DIR   where the real modules are cached
#   QX_SKIP         stages to skip, e.g. "asan tsan fuzz"
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
skip=" ${QX_SKIP:-} "
export QX_SHARED_DIR=${QX_SHARED_DIR:-$(cd "$root/.." && pwd)/shared}
export QX_CORPUS_DIR=${QX_CORPUS_DIR:-$HOME/.cache/qx-corpus-public}
# In CI warnings are errors, and missing shared fixtures or corpus files
# fail the run instead of skipping their tests.
werror=OFF
require_shared=OFF
if [ "${CI:-}" = true ]; then
  werror=ON
  require_shared=ON
fi

stage() { echo; echo "=== $* ==="; }
want() { case "$skip" in *" $1 "*) return 1 ;; esac; return 0; }

stage "set-up"
if [ ! -f "$QX_SHARED_DIR/corpus/fetch.sh" ]; then
  where="the shared folder $QX_SHARED_DIR (fixtures and corpus scripts) is missing: clone this repository beside it (so that it is ../shared) or set QX_SHARED_DIR"
  if [ "$require_shared" = ON ]; then
    echo "test.sh: $where" >&2
    exit 1
  fi
  echo "test.sh: $where; fixture and corpus tests will be skipped"
fi
bash scripts/setup.sh native windows fuzz bench
if [ "$require_shared" = ON ]; then
  bash "$QX_SHARED_DIR/corpus/fetch.sh" "$QX_CORPUS_DIR"
  bash "$QX_SHARED_DIR/corpus/fetch_s3m_it.sh" "$QX_CORPUS_DIR"
elif ! { bash "$QX_SHARED_DIR/corpus/fetch.sh" "$QX_CORPUS_DIR" &&
         bash "$QX_SHARED_DIR/corpus/fetch_s3m_it.sh" "$QX_CORPUS_DIR"; } 2>/dev/null; then
  echo "no corpus (shared folder $QX_SHARED_DIR): corpus tests will be skipped"
fi

stage "native build and tests"
common=(-G Ninja -DQX_WERROR=$werror -DQX_REQUIRE_SHARED=$require_shared)
cmake -S . -B build "${common[@]}" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure)

stage "Windows (32-bit) build and tests under Wine"
cmake -S . -B build-win32 "${common[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
cmake --build build-win32 -j"$jobs"
# One Wine session for every Windows program of the run, ended on any exit.
. scripts/wine_session.sh
trap wine_session_stop EXIT
wine_session_start "$root/build-win32/wineprefix" "$root/build-win32/desktop_keeper.exe"
(cd build-win32 && ctest -j"$jobs" --output-on-failure)

stage "Windows package (ZIP)"
rm -f build-win32/qx-inputs-*-win32.zip
cmake --build build-win32 --target package
example_mod=$(mktemp --suffix=.mod)
build/make_example_mod "$example_mod"
bash scripts/check_package.sh build-win32/qx-inputs-*-win32.zip i686-w64-mingw32-objdump "$example_mod"
rm -f "$example_mod"
if [ "$require_shared" = ON ] || [ -d "$QX_CORPUS_DIR/files" ]; then
  stage "native and Wine render the corpus to the same PCM"
  bash scripts/compare_native_wine.sh build build-win32 "$QX_CORPUS_DIR/files"
  bash scripts/compare_native_wine.sh build build-win32 "$QX_CORPUS_DIR/s3m_it"
fi
wine_session_stop

if want asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=asan
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ctest -j"$jobs" --output-on-failure -LE "corpus|memory")
fi

if want tsan; then
  stage "ThreadSanitizer"
  cmake -S . -B build-tsan "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=tsan
  cmake --build build-tsan -j"$jobs"
  (cd build-tsan && ctest -j"$jobs" --output-on-failure -LE "corpus|memory")
fi

if want fuzz; then
  stage "fuzz targets (libFuzzer, ASan + UBSan), briefly on their saved inputs"
  cmake -S . -B build-fuzz "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF
  cmake --build build-fuzz -j"$jobs"
  for target in build-fuzz/fuzz_*; do
    name=${target#build-fuzz/fuzz_}
    corpus=$(mktemp -d)
    seeds=tests/data/fuzz/$name
    extra_seeds=()
    # The S3M and IT targets also start from the real S3M and IT files of the cache.
    case "$name" in
      trk_s3m | trk_load_it) [ -d "$QX_CORPUS_DIR/s3m_it" ] && extra_seeds=("$QX_CORPUS_DIR/s3m_it") ;;
    esac
    echo "$name: 60 s"
    log=build-fuzz/$name.log
    status=0
    "$target" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds" "${extra_seeds[@]}" \
      >"$log" 2>&1 || status=$?
    grep -E "stat::number_of_executed_units|ERROR|SUMMARY" "$log" || true
    rm -rf "$corpus"
    if [ "$status" != 0 ]; then
      tail -50 "$log"
      echo "fuzz target $name failed"
      exit 1
    fi
  done
fi

stage "all tests passed"
