#!/usr/bin/env bash
# Screenshots of the microphone section on the speech page of the running
# program: idle, testing while a tone plays, muted and clipping, in the paper
# and dark themes, on a virtual X display and a private PulseAudio daemon:
#   scripts/screenshots/microphone.sh [build folder]
# The pictures go to <build folder>/screenshots/microphone/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 mic_section_shots tolvi_assets
out="$build/screenshots/microphone"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$here/tests/native/with-pulse.sh" "$build/bin/mic_section_shots" "$out"
echo "Screenshots in $out"
