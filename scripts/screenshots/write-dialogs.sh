#!/usr/bin/env bash
# Screenshots of the Write screen's dialogs and panels in their main states,
# in the paper and dark themes, shown on a virtual X display:
#   scripts/screenshots/write-dialogs.sh [build folder]
# The pictures go to <build folder>/screenshots/write-dialogs/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 editor_dialog_shots tolvi_assets
out="$build/screenshots/write-dialogs"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/editor_dialog_shots"
echo "Screenshots in $out"
