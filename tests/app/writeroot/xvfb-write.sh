#!/usr/bin/env bash
# The editor's part of the root in the real program under Xvfb with a window
# manager, checked from outside with xdotool, wmctrl and the scene's file:
#   xvfb-write.sh <tolvi program> <seeding program>
# a start opens the stored document with the caret where it was stored;
# typing then minimising the window puts the typing in the file at once;
# typing then closing the window at once leaves the typing in the file; the
# next start puts the caret back after the typing.
set -euo pipefail
program="$1"
seed="$2"
for tool in Xvfb openbox xdotool wmctrl xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/setup." >&2; exit 1; }
done
work="$(mktemp -d)"
export TMPDIR="$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/log" ] && sed 's/^/  log: /' "$work/log" >&2
    exit 1
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

export TOLVI_HOME="$work/home"
mkdir -p "$TOLVI_HOME"
scene=$(QT_QPA_PLATFORM=offscreen "$seed") || fail "seeding failed"
[ -f "$scene" ] || fail "no scene file at $scene"
export QT_QPA_PLATFORM=xcb

window_of() { # pid
    for _ in $(seq 150); do
        local w
        w=$(xdotool search --all --onlyvisible --pid "$1" --name '^Tolvi$' 2>/dev/null | head -1 || true)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.1
    done
    fail "no window for $1"
}
start() {
    "$program" >>"$work/log" 2>&1 &
    pids+=($!)
    echo $!
}
has() { grep -qF "$1" "$scene"; }
# Polls the file for a text for at most $2 tenths of a second.
wait_for_text() {
    for _ in $(seq "$2"); do has "$1" && return 0; sleep 0.1; done
    return 1
}
type_into() { # window text
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    xdotool type --delay 40 "$2"
}

pid=$(start)
w=$(window_of "$pid")
# The document opens and takes the keyboard once the window has shown.
sleep 2.5
# On a loaded machine the document can take the keyboard later than that, so
# the first letter is left to the editor's own save: once it is in the file,
# the editor has the keyboard.
type_into "$w" "Q"
wait_for_text "HelloQ world" 300 || fail "the typing never reached the file, which holds: $(cat "$scene")"
type_into "$w" "Y"
xdotool windowminimize "$w"
# Well inside the 1.2 s the editor waits before saving by itself.
wait_for_text "HelloQY world" 8 || fail "minimised after typing, the file holds: $(cat "$scene")"

xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowmap "$w"
sleep 1
type_into "$w" "Z"
wmctrl -i -c "$w"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end on close"
has "HelloQYZ world" || fail "closed right after typing, the file holds: $(cat "$scene")"

# The caret is back after the typing.
pid=$(start)
w=$(window_of "$pid")
sleep 2.5
type_into "$w" "K"
sleep 0.3
wmctrl -i -c "$w"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
has "HelloQYZK world" || fail "after a new start the typing went elsewhere: $(cat "$scene")"
echo "write root checks passed"
