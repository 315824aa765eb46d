#!/usr/bin/env bash
# Screenshots of the Steps screen (a next card and an out-of-date card, and
# with AI off), the style sheet, the rewrite confirmation and the Plan tab's
# Steps summary card, in the paper and dark themes, shown on a virtual X
# display:
#   scripts/screenshots/steps.sh [build folder]
# The pictures go to <build folder>/screenshots/steps/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 steps_shots tolvi_assets
out="$build/screenshots/steps"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/steps_shots"
echo "Screenshots in $out"
