#!/usr/bin/env bash
# Screenshots of the home shell, one pair per theme (the rail at 1280 × 720,
# the bottom bar at 800 × 600), shown on a virtual X display:
#   scripts/screenshots/home-shell.sh [build folder]
# The pictures go to <build folder>/screenshots/home-shell/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 home_shell_shots tolvi_assets
out="$build/screenshots/home-shell"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/home_shell_shots" "$out"
echo "Screenshots in $out"
