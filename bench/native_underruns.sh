#!/usr/bin/env bash
# native_underruns.sh [build folder]: measures the audio output's underruns
# under load against paplay, on the tests' private PulseAudio daemon.
# TOLVI_BENCH_SECONDS sets the length of the tone each player plays.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
TOLVI_PULSE_TIMEOUT=${TOLVI_PULSE_TIMEOUT:-600} \
    exec bash "$top/tests/native/with-pulse.sh" "$build/bin/audio_bench"
