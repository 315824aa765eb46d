#!/usr/bin/env bash
# Screenshots of the Contents tab (a fixture novel, the open new-item dial,
# move mode, a row menu opened by a secondary click, the inspector sheet and
# its narrated-by row) and of the changeset review (manuscript and codex groups, then a
# failure banner) in the paper and dark themes, shown on a virtual X display:
#   scripts/screenshots/contents.sh [build folder]
# The pictures go to <build folder>/screenshots/contents/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 contents_shots tolvi_assets
out="$build/screenshots/contents"
mkdir -p "$out"
TOLVI_HOME="$build/test-home/contents_shots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/contents_shots" "$out"
echo "Screenshots in $out"
