#!/usr/bin/env bash
# Screenshots of the shell's shared views, one set per theme (the gallery, a
# sheet, a prompt and a snack bar open), shown on a virtual X display:
#   scripts/screenshots/shell-views.sh [build folder]
# The pictures go to <build folder>/screenshots/shell-views/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 shell_gallery tolvi_assets
out="$build/screenshots/shell-views"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/shell_gallery" "$out"
echo "Screenshots in $out"
