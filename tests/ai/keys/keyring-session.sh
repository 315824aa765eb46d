#!/usr/bin/env bash
# Runs a program on a private session bus with a throw-away Secret Service
# keyring, unlocked with a test password, so that tests of the stored API keys
# never reach the writer's own keyring. The packages come from scripts/setup;
# when one is missing this fails loudly rather than skipping the tests.
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "keyring-session: $tool is missing; run scripts/setup" >&2
        exit 1
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvi-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
# The keyring's own choice of desktop must not send QtKeychain elsewhere.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION
# Without a display the keyring never opens an unlock prompt that would wait
# for a person; a locked keyring fails at once instead.
unset DISPLAY WAYLAND_DISPLAY

dbus-run-session -- bash -c '
    set -euo pipefail
    # The daemon stays in the foreground, so that it is this script that
    # ends it; the secrets component is all the tests need.
    gnome-keyring-daemon --foreground --unlock --components=secrets \
        <<<"${TOLVI_KEYRING_PASSWORD:-tolvi-test}" >/dev/null 2>&1 &
    daemon=$!
    trap "kill $daemon 2>/dev/null || true" EXIT
    ready=false
    for _ in $(seq 400); do
        # Asked without starting the service, which the bus would otherwise
        # launch a second time.
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
               org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
               grep -q "boolean true"; then
            ready=true
            break
        fi
        sleep 0.05
    done
    if [ "$ready" != true ]; then
        echo "keyring-session: the keyring daemon did not start" >&2
        exit 1
    fi
    "$@"
' keyring-session "$@"
