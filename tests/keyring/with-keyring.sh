#!/usr/bin/env bash
# Runs a command against a keyring of its own: a private D-Bus session bus, a gnome-keyring daemon with
# an unlocked login keyring as the default collection, and a throw-away HOME and runtime folder. All of
# it is stopped and removed when the command ends, so the user's keyring is never touched and tests
# running side by side never meet. ctest runs every keyring test through this script.
#
#   tests/keyring/with-keyring.sh command [argument...]
set -euo pipefail

# Listing the tests (ctest's discovery at build time) needs no keyring.
for argument in "$@"; do
    if [[ "$argument" == --gtest_list_tests ]]; then
        exec "$@"
    fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/korvex-keyring.XXXXXX")
# A browser run inside may start the desktop's document portal, which mounts a FUSE folder at
# runtime/doc and leaves with the bus a moment after it, so the folder may still be mounted here.
# Try again for a while (unmounting it when fusermount is there); cleanup never decides the result.
remove_home() {
    for _ in $(seq 100); do
        rm -rf -- "$home" 2>/dev/null && return 0
        fusermount3 -u -z "$home/runtime/doc" 2>/dev/null || fusermount -u -z "$home/runtime/doc" 2>/dev/null || true
        sleep 0.1
    done
    echo "with-keyring.sh: could not remove $home" >&2
}
trap remove_home EXIT
# gnome-keyring keeps its control socket in the runtime folder: a shared one would let parallel
# daemons meet.
mkdir -m 0700 "$home/runtime"

# The order matters: unlocking first creates the login keyring with this password and makes it the
# default collection; starting again with the control folder it printed makes the same daemon claim
# the Secret Service's bus name before the tests ask for it (otherwise the bus may activate a second
# daemon, and a keyring unlocked without the control folder is sometimes seen locked).
session='
set -euo pipefail
control=$(printf korvex-test-keyring | gnome-keyring-daemon --unlock --components=secrets |
          sed -n "s/^GNOME_KEYRING_CONTROL=//p")
export GNOME_KEYRING_CONTROL=$control
gnome-keyring-daemon --start --components=secrets >/dev/null
daemon=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "{print \$2}")
status=0
"$@" || status=$?
# The daemon would leave with the bus, but stop it before its HOME goes away.
kill "$daemon" 2>/dev/null || true
for _ in $(seq 50); do
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
done
exit "$status"
'

# No display: a locked keyring must fail at once here rather than prompt on a developer's desktop.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" KORVEX_TEST_KEYRING_HOME="$home" \
    dbus-run-session -- bash -c "$session" with-keyring "$@" || status=$?
exit "$status"
