#!/usr/bin/env bash
# Screenshots of the Workflows screen in its main states (idle, running with
# its progress card, ended with an error) and the Auto-book confirm dialog,
# in the paper and dark themes, shown on a virtual X display:
#   scripts/screenshots/workflows.sh [build folder]
# The pictures go to <build folder>/screenshots/workflows/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 workflows_shots tolvi_assets
out="$build/screenshots/workflows"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/workflows_shots"
echo "Screenshots in $out"
