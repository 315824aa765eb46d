#!/usr/bin/env bash
# The program's window under a real X server (Xvfb) with a window manager
# (openbox), checked from outside with xdotool, wmctrl, xwininfo and xprop:
#   xvfb-window.sh <tolvi program>
# a second launch raises a minimised first one and exits 0; F11 twice gives
# back the earlier geometry; closed maximised, the next start is maximised;
# at scale 1.5 with no window manager the default placement and minimum scale;
# the first start keeps its whole frame, title bar included, on the screen,
# also on a screen smaller than the default size.
set -euo pipefail
program="$1"
for tool in Xvfb openbox xdotool wmctrl xwininfo xprop xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/setup." >&2; exit 1; }
done
work="$(mktemp -d)"
# The programs' sockets go with the rest when the script ends, also those of
# an instance killed on purpose.
export TMPDIR="$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# A failure says what the programs printed, since the folder holding their
# log goes with the script.
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/log" ]; then echo "--- the programs' output:" >&2; tail -n 40 "$work/log" >&2; fi
    exit 1
}

# A free display number, chosen by the server itself. Large enough for the
# default size at scale 1.5 (1,920 by 1,080 device pixels at 15, 15). Without
# -noreset the server resets when its last client leaves, and a client that
# connects then (the window manager after the first program) is refused.
start_display() { # size → exports DISPLAY
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -1 "$work/display")"
    for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "the X server did not answer"
}
start_display 2560x1440
export QT_QPA_PLATFORM=xcb

# Both the program and the title: without --all, xdotool takes either, and the
# window of an instance that has just ended (or a frame) would do.
window_of() { # pid
    for _ in $(seq 100); do
        local w
        w=$(xdotool search --all --onlyvisible --pid "$1" --name '^Tolvi$' 2>/dev/null | head -1 || true)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.1
    done
    fail "no window for $1"
}
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x","y" "w"x"h}'; }
state() { xprop -id "$1" _NET_WM_STATE; }
# A window manager answers in its own time, slower on a loaded machine: a
# check of what it did is asked again for up to 10 s before it counts as failed.
eventually() { # command...
    for _ in $(seq 50); do "$@" && return 0; sleep 0.2; done
    return 1
}
# Asked again until the manager has taken the window on.
minimised() { xdotool windowminimize "$1" 2>/dev/null; sleep 0.2; state "$1" 2>/dev/null | grep -q HIDDEN; }
shown() { ! state "$1" | grep -q HIDDEN && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
start() { # home → pid
    TOLVI_HOME="$1" "$program" >>"$work/log" 2>&1 &
    pids+=($!)
    echo $!
}
close_window() { # window pid
    wmctrl -i -c "$1"
    for _ in $(seq 100); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
    fail "the program did not end on close"
}

# With no window manager and scale 1.5: the default place and size, and the
# minimum, in device pixels.
home="$work/scaled"; mkdir -p "$home"
pid=$(QT_SCALE_FACTOR=1.5 start "$home")
w=$(window_of "$pid")
sleep 0.5
[ "$(geometry "$w")" = "15,15 1920x1080" ] || fail "scaled default placement is $(geometry "$w")"
xprop -id "$w" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 840" || fail "minimum: $(xprop -id "$w" WM_NORMAL_HINTS)"
kill "$pid"; wait "$pid" 2>/dev/null || true

start_manager() {
    openbox >"$work/openbox.log" 2>&1 &
    local wm=$!
    pids+=($wm)
    # Its start alone can take many seconds on a loaded machine (30 s was not
    # always enough beside a CPU hog); one that ended will not start.
    for _ in $(seq 450); do
        wmctrl -m >/dev/null 2>&1 && break
        kill -0 "$wm" 2>/dev/null || fail "the window manager ended: $(cat "$work/openbox.log")"
        sleep 0.2
    done
    wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start in 90 s"
    sleep 1
}
start_manager

# The frame's place and size from the client's and the manager's extents.
frame() { # window → x,y wxh of the frame
    local ext
    ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    [ -n "$ext" ] || return 1
    geometry "$1" | awk -v e="$ext" '{split($1, p, ","); split($2, s, "x"); split(e, f, ",");
        print p[1]-f[1] "," p[2]-f[3] " " s[1]+f[1]+f[2] "x" s[2]+f[3]+f[4]}'
}
on_screen() { # window screen-width screen-height
    local f
    f=$(frame "$1") || return 1
    echo "$f" | awk -v W="$2" -v H="$3" '{split($1, p, ","); split($2, s, "x");
        exit !(p[1] >= 0 && p[2] >= 0 && p[1] + s[1] <= W && p[2] + s[2] <= H && p[2] < 10 + 1)}'
}

# The first start: the frame's corner, title bar included, at 10, 10.
home="$work/first"; mkdir -p "$home"
pid=$(start "$home")
w=$(window_of "$pid")
eventually on_screen "$w" 2560 1440 || fail "the first placement's frame is $(frame "$w") on 2560x1440"
[ "$(frame "$w" | cut -d' ' -f1)" = "10,10" ] || fail "the first frame is at $(frame "$w")"
echo "first placement: frame $(frame "$w"), client $(geometry "$w")"
if [ -n "${TOLVI_SHOTS:-}" ]; then import -window root "$TOLVI_SHOTS/first-placement.png"; fi
kill "$pid"; wait "$pid" 2>/dev/null || true

# A second launch shows a minimised first instance and exits 0.
home="$work/home"; mkdir -p "$home"
pid=$(start "$home")
w=$(window_of "$pid")
sleep 1
running() { kill -0 "$1" 2>/dev/null && echo "the program runs" || echo "the program has ended"; }
eventually minimised "$w" || fail "not minimised: $(state "$w" 2>&1); $(running "$pid")"
TOLVI_HOME="$home" timeout 20 "$program" >>"$work/log" 2>&1 || fail "the second launch exited $?"
eventually shown "$w" || fail "still minimised or not the active window: $(state "$w")"
sleep 1 # the manager's restore animation moves the window until it ends

# Another home starts as a first instance of its own.
other="$work/other"; mkdir -p "$other"
pid2=$(start "$other")
window_of "$pid2" >/dev/null
kill "$pid2"

# F11 twice gives the earlier geometry back.
before=$(geometry "$w")
xdotool windowactivate --sync "$w"; xdotool key --window "$w" F11; sleep 0.7
state "$w" | grep -q FULLSCREEN || fail "F11 did not go full screen: $(state "$w")"
xdotool key --window "$w" F11; sleep 0.7
[ "$(geometry "$w")" = "$before" ] || fail "after F11 twice: $(geometry "$w"), before: $before"

# Closed maximised, the next start is maximised.
xdotool windowactivate --sync "$w"
xdotool windowsize "$w" 900 650; sleep 0.5
normal=$(geometry "$w")
wmctrl -i -r "$w" -b add,maximized_vert,maximized_horz
sleep 0.7
state "$w" | grep -q MAXIMIZED || fail "not maximised"
close_window "$w" "$pid"
pid=$(start "$home")
w=$(window_of "$pid")
# A slower start (a sanitized build) maps the window before it is maximised.
maximised() { state "$1" | grep -q MAXIMIZED; }
eventually maximised "$w" || fail "the next start is not maximised: $(state "$w")"
wmctrl -i -r "$w" -b remove,maximized_vert,maximized_horz
sleep 0.7
[ "$(geometry "$w" | cut -d' ' -f2)" = "$(echo "$normal" | cut -d' ' -f2)" ] || fail "restored to $(geometry "$w"), was $normal"

# Closed in full screen, the next start has the earlier geometry, not full screen.
before=$(geometry "$w")
xdotool windowactivate --sync "$w"; xdotool key --window "$w" F11; sleep 0.7
close_window "$w" "$pid"
pid=$(start "$home")
w=$(window_of "$pid")
sleep 1
state "$w" | grep -q FULLSCREEN && fail "started in full screen"
[ "$(geometry "$w" | cut -d' ' -f2)" = "$(echo "$before" | cut -d' ' -f2)" ] || fail "after full screen: $(geometry "$w"), was $before"
kill "$pid" 2>/dev/null || true

# A screen smaller than the default size: the frame is made to fit it.
start_display 1024x600
start_manager
home="$work/small"; mkdir -p "$home"
pid=$(start "$home")
w=$(window_of "$pid")
eventually on_screen "$w" 1024 600 || fail "on 1024x600 the first frame is $(frame "$w")"
echo "small screen: frame $(frame "$w"), client $(geometry "$w")"
if [ -n "${TOLVI_SHOTS:-}" ]; then import -window root "$TOLVI_SHOTS/first-placement-small.png"; fi
echo "window checks passed"
