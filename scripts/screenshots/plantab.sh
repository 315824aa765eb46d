#!/usr/bin/env bash
# Screenshots of the Plan tab's pieces: the Notes segment of a novel,
# the narrator picker, the outline with a row being typed and ideas
# offered by the AI, and the whole Plan tab in the home shell (the empty plan,
# the Notes segment in Full AI with the steps and workflows cards, the bubbles
# at full width at 1,200 px), in the paper and dark themes, on a virtual X
# display:
#   scripts/screenshots/plantab.sh [build folder]
# The pictures go to <build folder>/screenshots/plantab/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 plantab_shots tolvi_assets
out="$build/screenshots/plantab"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/plantab_shots"
echo "Screenshots in $out"
