#!/usr/bin/env bash
# Screenshots of the export sheet (prose and script formats, the Scrivener
# format, a run in progress, the message after a save), shown on a virtual
# X display:
#   scripts/screenshots/export-sheet.sh [build folder]
# The pictures go to <build folder>/screenshots/export-sheet/. With
# TOLVI_SHOTS_PREBUILT set (the test that runs this script), nothing is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
[ -n "${TOLVI_SHOTS_PREBUILT:-}" ] || ninja -C "$build" -j3 export_sheet_shots tolvi_assets
out="$build/screenshots/export-sheet"
mkdir -p "$out"
TOLVI_HOME="$build/test-home/export_sheet_shots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/export_sheet_shots" "$out"
echo "Screenshots in $out"
