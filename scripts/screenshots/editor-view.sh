#!/usr/bin/env bash
# Screenshots of the editor view (a prose scene with every mark, a screenplay,
# a narrow window with a preedit) in the paper and dark themes, shown on a
# virtual X display:
#   scripts/screenshots/editor-view.sh [build folder]
# The pictures go to <build folder>/screenshots/editor-view/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 editor_view_shots tolvi_assets
out="$build/screenshots/editor-view"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/editor_view_shots" "$out"
echo "Screenshots in $out"
