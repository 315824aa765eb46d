#!/usr/bin/env bash
# Screenshots of the Write header and its overflow menu: 839 and 840 px with
# the menu open, the previous-document chip, the AI mode off, a codex place,
# a long title, a loading document, the target dialog and a refused AI
# speaker tagging, in the paper and dark themes, on a virtual X display:
#   scripts/screenshots/writeheader.sh [build folder]
# The pictures go to <build folder>/screenshots/writeheader/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 write_header_shots tolvi_assets
out="$build/screenshots/writeheader"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/write_header_shots"
echo "Screenshots in $out"
