#!/usr/bin/env bash
# Screenshots of the Write editor: the paragraph menu on a speaker-marked
# paragraph with audio, and a screenplay with its script bar, keyboard row
# and scene steps, in the paper and dark themes, on a virtual X display:
#   scripts/screenshots/write-editor.sh [build folder]
# The pictures go to <build folder>/screenshots/write-editor/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 write_editor_shots tolvi_assets
out="$build/screenshots/write-editor"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/write_editor_shots"
echo "Screenshots in $out"
