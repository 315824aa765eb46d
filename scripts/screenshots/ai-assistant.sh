#!/usr/bin/env bash
# Screenshots of the AI assistant on screen: the request sheet composing
# (chips, estimate, warning), empty, running, failed with its error and
# needing Full AI, the floating bars stacked over a page, the review section
# of an AI changeset with three attempts and a skipped line, the report
# dialog and the answer sheet, alone and in the real review screen, shown on
# a virtual X display; and the whole application's Write screen with a
# proposal from a loopback server of the writer's own, on a throw-away
# keyring; each in the paper and dark themes:
#   scripts/screenshots/ai-assistant.sh [build folder]
# The pictures go to <build folder>/screenshots/ai-assistant/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing; run scripts/setup." >&2; exit 1; }
ninja -C "$build" -j3 ai_shots app_ai_keyring_tests tolvi_assets
out="$build/screenshots/ai-assistant"
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
TOLVI_HOME="$home" TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/ai_shots"
TOLVI_SHOTS_DIR="$out" QT_QPA_PLATFORM=offscreen bash "$here/tests/ai/keys/keyring-session.sh" \
    "$build/bin/app_ai_keyring_tests" --gtest_filter='*Shots'
echo "Screenshots in $out"
