#!/bin/sh
# Runs a test binary on a private session bus of its own, so nothing it starts or owns there
# reaches the user's session.
set -eu
command -v dbus-run-session >/dev/null || { echo "with-bus: dbus-run-session is missing" >&2; exit 1; }
export VANTREL_TEST_UNDER="${VANTREL_TEST_UNDER:-}:with-bus.sh"
exec dbus-run-session -- "$@"
