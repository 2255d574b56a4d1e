#!/usr/bin/env bash
# Runs reload_bench of a 32-bit Windows build under Wine on its own plug-ins
# and, in the same run, on the plug-ins of another build (e.g. the commit
# before a change), one plug-in and one build per process, so that a
# process that aborts stops only its own row:
#
#   bench/reload.sh BUILD [REFERENCE_PLUGIN_DIR] [CYCLES]
#
# Each table shows the working set and the next free TLS slot every 500
# cycles; the exit status of each process follows it.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD [REFERENCE_PLUGIN_DIR] [CYCLES]" >&2; exit 2; }
build=$(cd "$1" && pwd); reference=${2:-}; cycles=${3:-5000}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine_session.sh"
wine_session_start "$build/wineprefix" "$build/desktop_keeper.exe"
trap wine_session_stop EXIT
run() {  # label plugin-dir plugin
  echo "### $1: $3"
  "$build/wine-run" "$build/reload_bench.exe" --plugins "Z:$2" --cycles "$cycles" --only "$3"
  echo "exit status $?"
  echo
}
for plugin in i_trk i_auq; do
  run "this build ($build)" "$build" "$plugin"
  [ -n "$reference" ] && run "reference ($reference)" "$(cd "$reference" && pwd)" "$plugin"
done
