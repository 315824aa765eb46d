#!/usr/bin/env bash
# Screenshots of the Manage tab (no project, a backed-up project, a project
# changed since its backup) and of its backup, import, author, character
# sheet, style reference, clear AI marks, names and pronunciations sheets, in
# the paper and dark themes, on a virtual X display:
#   scripts/screenshots/manage.sh [build folder]
# The pictures go to <build folder>/screenshots/manage/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 manage_shots tolvi_assets
out="$build/screenshots/manage"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/manage_shots" "$out"
echo "Screenshots in $out"
