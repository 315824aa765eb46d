#!/usr/bin/env bash
# Screenshots of narration's views (the read-aloud bar making the voice and
# with a character speaking, its speed menu, the audio rendering bar idle and
# paused mid-scene, the pre-render tile on and off, and the performances
# dialog), and the audiobook screen idle, refused, running and done, in the
# paper and dark themes, shown on a virtual X display:
#   scripts/screenshots/narration.sh [build folder]
# The pictures go to <build folder>/screenshots/narration/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 narration_shots narration_audiobook_shots tolvi_assets
out="$build/screenshots/narration"
mkdir -p "$out"
NARRATION_SHOTS="$out" TOLVI_HOME="$build/test-home/narration_shots" TOLVI_SOURCE_DIR="$here" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/narration_shots"
NARRATION_SHOTS="$out" TOLVI_HOME="$build/test-home/narration_audiobook_shots" TOLVI_SOURCE_DIR="$here" \
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/narration_audiobook_shots"
echo "Screenshots in $out"
