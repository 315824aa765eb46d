#!/usr/bin/env bash
# voices_readaloud.sh [build folder]: the system voice's real-time factor
# against espeak-ng's program, and the stream player's underruns under
# stress-ng against paplay, on the tests' private PulseAudio daemon.
# TOLVI_BENCH_SECONDS sets the length of the played tone (60 s by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
TOLVI_SOURCE_DIR="$top" TOLVI_PULSE_TIMEOUT=${TOLVI_PULSE_TIMEOUT:-900} \
    exec bash "$top/tests/native/with-pulse.sh" "$build/bin/voices_readaloud_bench"
