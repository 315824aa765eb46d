#!/usr/bin/env bash
# Screenshots of the program's first run (onboarding) and of its second start
# on Write with the last document open, the theme switched to Dark while it
# shows, then its Plan tab and Steps screen,
# shown on a virtual X display:
#   scripts/screenshots/root.sh [build folder]
# The pictures go to <build folder>/screenshots/root/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 root_shots tolvi_assets
out="$build/screenshots/root"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/root_shots" "$out"
echo "Screenshots in $out"
