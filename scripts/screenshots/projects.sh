#!/usr/bin/env bash
# Screenshots of the projects screen (an empty library, then a few projects
# with a Recently deleted section), the new project sheet and the three
# onboarding pages, in the paper and dark themes, on a virtual X display:
#   scripts/screenshots/projects.sh [build folder]
# The pictures go to <build folder>/screenshots/projects/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 projects_shots tolvi_assets
out="$build/screenshots/projects"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/projects_shots" "$out"
echo "Screenshots in $out"
