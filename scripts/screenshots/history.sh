#!/usr/bin/env bash
# Screenshots of the snapshot history (the project's list, a document's list
# with the comparison sheet open) and of find and replace (results with the
# count line and snippets) in the paper and dark themes, on a virtual X display:
#   scripts/screenshots/history.sh [build folder]
# The pictures go to <build folder>/screenshots/history/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 history_shots tolvi_assets
out="$build/screenshots/history"
mkdir -p "$out"
TOLVI_HOME="$build/test-home/history_shots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/history_shots" "$out"
echo "Screenshots in $out"
