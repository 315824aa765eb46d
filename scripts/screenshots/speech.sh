#!/usr/bin/env bash
# Screenshots of the speech settings' screens: the voice engines screen during
# a download and its key dialog, the speech screen opened at its read-aloud
# section and the engine picker's sheet, My voices with three voices and with
# none, the pronunciations sheet, and the voice screen (the stage while a line
# is made, Describe while takes are made, a character's My voices, the page of
# a build without voices), in the paper and dark themes, shown on a
# virtual X display:
#   scripts/screenshots/speech.sh [build folder]
# The pictures go to <build folder>/screenshots/speech/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 speech_shots tolvi_assets
out="$build/screenshots/speech"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/speech_shots"
echo "Screenshots in $out"
