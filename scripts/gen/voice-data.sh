#!/usr/bin/env bash
# Makes the built-in voice's lexicon, letters and letter alignment again from
# Debian's festlex-cmu (scripts/setup installs it) with the project's own tool:
#   scripts/gen/voice-data.sh <build folder>
# The outputs land in assets/pronunciation/ and depend only on the dictionary.
# The trained files (g2p.json, g2p.npz, homographs.json) come from
# train-g2p.py and train-homographs.py beside this script, run by hand.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: voice-data.sh <build folder>}
dict=/usr/share/festival/dicts/cmu/cmudict-0.4.out
[ -f "$dict" ] || { echo "voice-data: $dict is missing; run scripts/setup (it installs festlex-cmu)" >&2; exit 1; }
ninja -C "$build" tolvi_voicedata
"$build/bin/tolvi_voicedata" "$dict" "$top/assets/pronunciation"
