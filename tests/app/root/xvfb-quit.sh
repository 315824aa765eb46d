#!/usr/bin/env bash
# The program under a real X server (Xvfb) with a window manager (openbox),
# ended the ways a writer's desktop ends it, checked from outside:
#   xvfb-quit.sh <tolvi program> <project fixture program>
# Minimised with an automatic backup folder, the day's zip holds the words
# typed; closed, and separately sent SIGTERM, right after typing, the scene
# file holds the words, the zip passes unzip -t and the exit code is 0; a
# kill -9 during the quit's backup leaves the earlier zip whole.
set -euo pipefail
program="$1"
fixture="$2"
for tool in Xvfb openbox xdotool wmctrl unzip xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/setup." >&2; exit 1; }
done
work="$(mktemp -d)"
export TMPDIR="$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/log" >&2 2>/dev/null || true; exit 1; }

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

home="$work/home"
backups="$work/backups"
mkdir -p "$home/support" "$backups"
printf '{"onboardingDone": true, "autoBackupFolder": "%s"}\n' "$backups" >"$home/support/preferences.json"
project="$(TOLVI_HOME="$home" QT_QPA_PLATFORM=offscreen "$fixture" 2>>"$work/log" | tail -1)"
[ -d "$project" ] || fail "no project made: $project"

# Both in this shell, not a subshell, so that wait can read the exit code.
start() { # sets pid
    TOLVI_HOME="$home" "$program" >>"$work/log" 2>&1 &
    pid=$!
    pids+=("$pid")
}
window_of() { # pid
    for _ in $(seq 150); do
        local w
        w=$(xdotool search --all --onlyvisible --pid "$1" --name '^Tolvi$' 2>/dev/null | head -1 || true)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.1
    done
    fail "no window for $1"
}
type_into() { # window words
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    sleep 2 # the last document opens on Write with the caret in it
    xdotool type --delay 5 "$2"
}
ended() { # pid; sets code, within 60 s (an ended child stays a zombie until waited)
    for _ in $(seq 600); do
        case "$(ps -o stat= -p "$1" 2>/dev/null || true)" in "" | Z*) break ;; esac
        sleep 0.1
    done
    case "$(ps -o stat= -p "$1" 2>/dev/null || true)" in "" | Z*) ;; *) fail "the program did not end" ;; esac
    code=0
    wait "$1" || code=$?
}
scene_has() { grep -rqF "$1" "$project/text"; }
zip_of_today() { find "$backups" -name '*.tolvi.zip' | head -1; }

# 1. Minimised: the day's zip appears and holds the words.
start
w=$(window_of "$pid")
type_into "$w" "Snow came early that year."
xdotool windowminimize "$w"
for _ in $(seq 150); do [ -n "$(zip_of_today)" ] && break; sleep 0.1; done
zip="$(zip_of_today)"
[ -n "$zip" ] || fail "no backup after minimising"
unzip -p "$zip" | grep -qF "Snow came early that year." || fail "the zip lacks the words typed"

# 2. Closed right after typing.
xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowmap "$w"
type_into "$w" " The river froze."
wmctrl -i -c "$w"
ended "$pid"
[ "$code" = 0 ] || fail "closing exited $code"
scene_has "The river froze." || fail "the scene lacks the words typed before the close"
unzip -tq "$(zip_of_today)" >/dev/null || fail "the zip after the close is damaged"
unzip -p "$(zip_of_today)" | grep -qF "The river froze." || fail "the zip after the close lacks the words"

# 3. SIGTERM right after typing.
start
w=$(window_of "$pid")
type_into "$w" " Wolves in the pass."
kill -TERM "$pid"
ended "$pid"
[ "$code" = 0 ] || fail "SIGTERM exited $code"
scene_has "Wolves in the pass." || fail "the scene lacks the words typed before SIGTERM"
unzip -tq "$(zip_of_today)" >/dev/null || fail "the zip after SIGTERM is damaged"
cp "$(zip_of_today)" "$work/before.zip"

# 4. kill -9 while the quit writes its backup: the zip there is still whole.
start
w=$(window_of "$pid")
type_into "$w" " Nobody slept."
kill -TERM "$pid"
sleep 0.05
kill -9 "$pid" 2>/dev/null || true
ended "$pid"
for z in "$backups"/*.zip; do
    unzip -tq "$z" >/dev/null || fail "$z was left damaged by kill -9"
done
[ "$(find "$backups" -name '*.zip' | wc -l)" = 1 ] || fail "more than one zip: $(ls "$backups")"
echo "ok"
