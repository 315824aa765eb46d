#!/usr/bin/env bash
# Screenshots of dictation on screen: the strip listening, a destructive
# command's chip and the cheat sheet, in the paper and dark themes, on a
# virtual X display; then the same from the running program as a new user
# dictates under a private sound server, with the download's failure and the
# strip over the system recogniser (in program/):
#   scripts/screenshots/dictation.sh [build folder]
# The pictures go to <build folder>/screenshots/dictation/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 dictation_shots tolvi_assets app_dictation_pulse_test
out="$build/screenshots/dictation"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/dictation_shots"
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out/program" QT_QPA_PLATFORM=xcb TOLVI_PULSE_TIMEOUT=200 \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/tests/native/with-pulse.sh" \
    "$build/bin/app_dictation_pulse_test" --gtest_filter='DictationNewUser.*:DictationFallbackInTheProgram.*'
echo "Screenshots in $out"
