#!/usr/bin/env bash
# with-pulse.sh <program> [args...]: runs the program against a private
# PulseAudio daemon and removes the daemon and its folder afterwards, whether
# the program passes, fails or is interrupted.
#
# The daemon has one null sink ("tolvi_null", 48 kHz stereo float, no rewinds)
# that is the default output, and its monitor ("tolvi_null.monitor") is the
# default input, so a recording of the monitor gets back what was played. Its
# socket lives in a temporary XDG_RUNTIME_DIR, and HOME points there too, so
# nothing of a real session is touched. It runs as root in CI: --system=false
# with -n (no default script) and an explicit native-protocol module works there.
set -euo pipefail

top=$(mktemp -d "${TMPDIR:-/tmp}/tolvi-pulse.XXXXXX")
daemon=""
watchdog=""
cleanup() {
    if [ -n "$watchdog" ]; then
        kill "$watchdog" 2>/dev/null || true
    fi
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$top"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$top/run/pulse" "$top/home"
export XDG_RUNTIME_DIR="$top/run" HOME="$top/home" PULSE_RUNTIME_PATH="$top/run/pulse"
socket="$top/run/pulse/native"

pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target=stderr --log-level=error \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
    --load="module-null-sink sink_name=tolvi_null format=float32le rate=48000 channels=2 norewinds=1" \
    >"$top/pulse.log" 2>&1 &
daemon=$!

# If this script is killed outright (no trap runs), the daemon follows it.
wrapper=$$
( while kill -0 "$wrapper" 2>/dev/null; do sleep 1; done; kill "$daemon" 2>/dev/null; rm -rf "$top" ) \
    </dev/null >/dev/null 2>&1 &
watchdog=$!

export PULSE_SERVER="unix:$socket"
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
    echo "with-pulse: the private PulseAudio daemon did not start:" >&2
    cat "$top/pulse.log" >&2
    exit 1
fi
pactl set-default-sink tolvi_null
pactl set-default-source tolvi_null.monitor

# Shorter than CTest's own time-out, so that the clean-up above always runs.
timeout "${TOLVI_PULSE_TIMEOUT:-60}" "$@"
