#!/usr/bin/env bash
# The Write screen as a new writer meets it, then its main states, on a
# virtual X display:
#   scripts/screenshots/writescreen.sh [build folder]
# First the walk through the real application on a fresh home: onboarding, a
# new novel, its first scene, a paragraph with quotes and a dash, a scene
# break, a target of 500, the window closed and a second start (it checks the
# scene's file, the status line and the caret, and fails when one is wrong).
# Then the screen at 839 and 840 px, in voice mode, 400 px wide, with the
# empty hint, a screenplay with its script bar, both banners, a missing and a
# loading document, in the paper and dark themes.
# The pictures go to <build folder>/screenshots/writescreen/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 write_screen_walk write_screen_shots tolvi_assets
out="$build/screenshots/writescreen"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/walk" "$home/shots"
TOLVI_HOME="$home/walk" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/write_screen_walk" "$out"
TOLVI_HOME="$home/shots" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/write_screen_shots"
echo "Screenshots in $out"
