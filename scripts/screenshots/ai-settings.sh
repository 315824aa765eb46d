#!/usr/bin/env bash
# Screenshots of the AI settings screens: the own API keys with a row of each
# kind, the own server's sheet with its error, the AI commands with an edited
# row, the editor with a missing slot, and the writing rules, in the paper
# and dark themes, shown on a virtual X display:
#   scripts/screenshots/ai-settings.sh [build folder]
# The pictures go to <build folder>/screenshots/ai-settings/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 ai_settings_shots tolvi_assets
out="$build/screenshots/ai-settings"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" TOLVI_SOURCE_DIR="$here" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/ai_settings_shots"
echo "Screenshots in $out"
