#!/usr/bin/env bash
# dictation_latency.sh [build folder]: the time from the end of speech to the
# editor change that puts the words into the document, for 20 utterances
# played into the tests' private PulseAudio daemon, against a 300 ms budget.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
TOLVI_SOURCE_DIR="$top" TOLVI_PULSE_TIMEOUT=${TOLVI_PULSE_TIMEOUT:-300} \
    exec bash "$top/tests/native/with-pulse.sh" "$build/bin/dictation_latency_bench"
