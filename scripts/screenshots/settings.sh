#!/usr/bin/env bash
# Screenshots of the settings screen (AI off and on, with own-key accounts,
# and in the dark theme), the model picker with its search, the command
# words, About and the licence page, shown on a virtual X display:
#   scripts/screenshots/settings.sh [build folder]
# The pictures go to <build folder>/screenshots/settings/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 settings_shots tolvi_assets
out="$build/screenshots/settings"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/settings_shots" "$out"
echo "Screenshots in $out"
