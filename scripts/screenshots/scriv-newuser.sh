#!/usr/bin/env bash
# A new writer's first run, shown on a virtual X display with a fresh home:
# a small Scrivener package of the older layout (made by
# tests/app/scrivnewuser/make-older-package.sh) imported through
# onboarding's "Open a Scrivener project" and the folder dialog, its report,
# then the projects screen, which must list it by its own name:
#   scripts/screenshots/scriv-newuser.sh [build folder]
# The pictures go to <build folder>/screenshots/scriv-newuser/; the program
# says FAILED and ends non-zero when a check does not hold.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 scriv_newuser_shots tolvi_assets
out="$build/screenshots/scriv-newuser"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
package="$(bash "$here/tests/app/scrivnewuser/make-older-package.sh" "$work")"
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/scriv_newuser_shots" "$package" "$out"
echo "Screenshots in $out"
