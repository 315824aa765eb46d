#!/usr/bin/env bash
# Screenshots of the mind map's bubble view in its main states (a 40-idea map
# with a selected bubble and ideas offered by the AI, the actions sheet, a
# drag in progress), in the paper and dark themes, on a virtual X display:
#   scripts/screenshots/mindmap.sh [build folder]
# The pictures go to <build folder>/screenshots/mindmap/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 mindmap_shots tolvi_assets
out="$build/screenshots/mindmap"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/mindmap_shots"
echo "Screenshots in $out"
