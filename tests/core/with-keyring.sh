#!/bin/sh
# Runs a test binary on a private session bus with an unlocked gnome-keyring whose files
# live in a throw-away folder, so the user's own keyring is never touched.
set -eu
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "with-keyring: $tool is missing" >&2; exit 1; }
done
scratch=$(mktemp -d /tmp/vantrel-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
export VANTREL_TEST_UNDER="${VANTREL_TEST_UNDER:-}:with-keyring.sh"
mkdir -p "$HOME" "$XDG_DATA_HOME"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
