#!/usr/bin/env bash
# heard.sh <app_tests> <folder>: run under tests/native/with-pulse.sh. Records
# the null sink's monitor while the root's app voice reads a paragraph in the
# real program (the test AppRootVoices.TheAppVoiceReadsTheParagraphThroughTheSystemVoice),
# then measures with sox what was heard against espeak-ng's own rendering of
# the same text at its default rate: the trimmed length within 3 %, the RMS
# within 1 dB. The program's window is on a private Xvfb display. The
# recording, the paragraph and screenshots of the window as the reading began
# and once it had ended are left in the folder.
set -euo pipefail
for tool in Xvfb xdpyinfo parecord sox soxi espeak-ng; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/setup." >&2; exit 1; }
done

tests=$1
out=$2
mkdir -p "$out"
rm -f "$out/heard.wav" "$out/heard.txt" "$out/heard.png" "$out/heard-after.png" "$out/cli.wav" "$out"/*-trimmed.wav

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$display_file")" QT_QPA_PLATFORM=xcb
rm -f "$display_file"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

parecord --device=tolvi_null.monitor --rate=48000 --channels=1 --format=s16le --file-format=wav \
    --latency-msec=20 "$out/heard.wav" &
recorder=$!
stop_recorder() { kill -INT "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true; }
stop_xvfb() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
trap 'stop_recorder; stop_xvfb' EXIT
for _ in $(seq 100); do
    [ -n "$(pactl list short source-outputs)" ] && break
    sleep 0.05
done

TOLVI_HEARD_TEXT="$out/heard.txt" TOLVI_HEARD_SHOT="$out/heard.png" \
    "$tests" --gtest_filter=AppRootVoices.TheAppVoiceReadsTheParagraphThroughTheSystemVoice
# The server's buffers drain into the recording before it ends.
sleep 0.4
stop_recorder
stop_xvfb
trap - EXIT

[ -s "$out/heard.txt" ] || { echo "heard: the test wrote no paragraph" >&2; exit 1; }
espeak-ng -v en-us -s 175 -w "$out/cli.wav" "$(cat "$out/heard.txt")"

trim() { sox "$1" "$2" silence 1 0.01 1% reverse silence 1 0.01 1% reverse; }
rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
trim "$out/heard.wav" "$out/heard-trimmed.wav"
trim "$out/cli.wav" "$out/cli-trimmed.wav"
heard=$(soxi -D "$out/heard-trimmed.wav")
cli=$(soxi -D "$out/cli-trimmed.wav")
heard_rms=$(rms "$out/heard-trimmed.wav")
cli_rms=$(rms "$out/cli-trimmed.wav")
echo "heard: ${heard} s at RMS ${heard_rms}; espeak-ng: ${cli} s at RMS ${cli_rms}"
awk -v h="$heard" -v c="$cli" -v hr="$heard_rms" -v cr="$cli_rms" 'BEGIN {
    bad = 0
    if (c <= 0 || h <= 0) { print "heard: nothing was heard"; exit 1 }
    d = (h - c) / c; if (d < 0) d = -d
    if (d > 0.03) { printf "heard: the length is %.1f %% off espeak-ng'\''s\n", d * 100; bad = 1 }
    db = 20 * log(hr / cr) / log(10); if (db < 0) db = -db
    if (db > 1) { printf "heard: the RMS is %.2f dB off espeak-ng'\''s\n", db; bad = 1 }
    exit bad
}'
