#!/usr/bin/env bash
# qxplay out loud, heard through a sound server of this test's own: a
# PulseAudio server with a null sink (44100 Hz 16-bit stereo, so nothing is
# resampled) on a private socket, started and stopped here. A module and an
# AUQ file played with no -o are recorded from the sink's monitor and must
# equal their -o render sample for sample; the keys work on a terminal;
# without a server qxplay says so in one line and ends with status 10.
#   sound_output.sh WORK MAKE_EXAMPLE_MOD AUQENC QXPLAY [EMULATOR...]
# With an emulator (Wine) the Windows build plays through waveOut, which
# Wine's Pulse driver (winepulse.drv, over the i386 libpulse0) takes to the
# same server. The keys are tried natively only.
set -euo pipefail
work=$1 make_mod=$2 auqenc=$3 qxplay=$4
shift 4
run=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*"; exit 1; }
for tool in pulseaudio parec pactl; do
  command -v $tool >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done
rm -rf "$work"
mkdir -p "$work/runtime"
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT
# Everything the server and its clients find lives in $work: a user's own
# server (or a system-wide one) is never touched.
export HOME=$work XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config PULSE_RUNTIME_PATH=$work/runtime/pulse
socket=$work/runtime/server.socket
export PULSE_SERVER=unix:$socket
start_server() {
  pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 --disable-shm=yes \
    -L "module-null-sink sink_name=qx_test rate=44100 channels=2 format=s16le norewinds=1" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    --log-target=file:"$work/server.log" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$work/server.out" "$work/server.log"
  fail "the sound server did not start"
}

"${run[@]}" "$make_mod" "$work/ex.mod"
"${run[@]}" "$qxplay" "$work/ex.mod" -o "$work/ex.wav" --quiet
"${run[@]}" "$auqenc" "$work/ex.wav" -o "$work/ex.auq" -q
"${run[@]}" "$qxplay" "$work/ex.auq" -o "$work/ex_auq.wav" --quiet

# No server: one line, status 10. ALSA gets a configuration without
# devices, so that a machine's own sound card does not answer instead.
: >"$work/no_devices.conf"
# Under Wine, a program that asks waveOut for its devices while there is no
# server at all is now and then killed by SIGSEGV in Wine's own sound
# drivers as it exits (status 139; a five-line program that only calls
# waveOutGetNumDevs does the same, about one run in ten on a busy machine):
# such a run is tried again, up to three times.
for attempt in 1 2 3; do
  status=0
  PULSE_SERVER=unix:$work/no.socket ALSA_CONFIG_PATH=$work/no_devices.conf \
    "${run[@]}" "$qxplay" "$work/ex.mod" 2>"$work/none.err" || status=$?
  [ ${#run[@]} -gt 0 ] && [ "$status" = 139 ] || break
  echo "Wine's sound drivers ended the program with SIGSEGV (attempt $attempt)"
done
# Under Wine, Wine's own ALSA driver complains about the empty
# configuration ("ALSA lib ..."), and a sound thread of Wine's that is still
# talking to the Wine server while the program exits now and then reports
# "wine client error:...: sendmsg: Socket operation on non-socket" (once in
# a run of five busy CI runs, after qxplay's own line and status 10): those
# are the emulator's lines, not qxplay's.
if [ ${#run[@]} -gt 0 ]; then
  grep -v -e "^ALSA lib " -e "^wine client error:" "$work/none.err" >"$work/none.ours" || true
  mv "$work/none.ours" "$work/none.err"
fi
cat "$work/none.err"
[ "$status" = 10 ] || fail "without a server qxplay ended with $status, not 10"
[ "$(grep -c . "$work/none.err")" = 1 ] || fail "without a server qxplay said more than one line"
grep -q "^qxplay: no audio output: .*; use -o FILE.wav" "$work/none.err" || fail "not the no-output line"

start_server
# Natively the sound arrives whole, without a gap. Wine's waveOut feeds the
# server from a thread of Wine's own with a buffer of its own of about
# 100 ms, which on a busy machine runs dry now and then (on a quiet one a
# few samples in all, at a load of 14 on 15 cores up to a few hundred
# milliseconds): there silences are allowed between the pieces, and when
# it catches up after running dry the server drops what came too late (a
# few tens of milliseconds at a time); every sample heard must still be the
# render's, in order. A sanitizer build (QX_SOUND_SLOW_BUILD=1) runs several
# times slower and cannot be held to real time on a busy machine (beside
# two other test runs a TSan qxplay decoding AUQ ran dry three times, 2.2 s
# in all): there only the order and the samples count, and the recording
# goes on until qxplay has played everything.
max_gap=0 max_skip=0
if [ "${QX_SOUND_SLOW_BUILD:-0}" = 1 ]; then
  max_gap=60 max_skip=0.3
elif [ ${#run[@]} -gt 0 ]; then
  max_gap=2 max_skip=0.3
fi
# Plays FILE for 3 s with no -o while the monitor is recorded; the
# recording must hold the render of FILE from its start for (nearly) 3 s.
heard_equals_render() {  # FILE RENDER.wav
  parec -d qx_test.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
    >"$work/heard.raw" &
  local recorder=$!
  sleep 0.5
  local status=0
  "${run[@]}" "$qxplay" "$1" --max-seconds 3 </dev/null 2>"$work/play.err" || status=$?
  # The recorder may still be catching up with the server on a busy machine
  # (it once missed the last 120 ms at a load of 40 on 15 cores).
  sleep 1.5
  kill $recorder
  wait $recorder 2>/dev/null || true
  cat "$work/play.err"
  [ "$status" = 0 ] || fail "qxplay $1 ended with $status"
  python3 "$here/match_recording.py" "$2" "$work/heard.raw" --min-seconds 2.9 --max-gap-seconds $max_gap \
    --max-skip-seconds $max_skip ||
    fail "what was heard of $1 is not its render"
}
heard_equals_render "$work/ex.mod" "$work/ex.wav"
heard_equals_render "$work/ex.auq" "$work/ex_auq.wav"

if [ ${#run[@]} -eq 0 ]; then
  python3 "$here/keys_test.py" "$work/ex.wav" qx_test.monitor -- "$qxplay" "$work/ex.mod"
fi
stop_server
rm -rf "$work"
echo passed
