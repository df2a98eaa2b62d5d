# Runs a command on a private X display (Xvfb + openbox) inside its own session bus, so
# nothing outlives it. Usage: with_display.sh <command> [args...]
set -euo pipefail
for t in Xvfb openbox dbus-run-session; do
  command -v $t >/dev/null || { echo "FAIL: $t is not installed" >&2; exit 1; }
done
# The session bus and what it starts (a keyring, the accessibility bus) get a home of
# their own, never the user's.
scratch=$(mktemp -d /tmp/vantrel-display.XXXXXX)
export HOME=$scratch/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
fifo=$scratch/xvfb-fifo
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r num <"$fifo"
rm -f "$fifo"
export DISPLAY=:$num
cleanup() { kill $ob 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$scratch"; }
ob=
trap cleanup EXIT
openbox >/dev/null 2>&1 &
ob=$!
# The window manager is ready once it has claimed the screen. A loaded machine can take long
# to start it, so wait while it still runs (two minutes at most), not for a fixed count.
ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
deadline=$((SECONDS + 120))
until ready; do
  kill -0 $ob 2>/dev/null || { echo "FAIL: openbox exited before it claimed the screen" >&2; exit 1; }
  [ $SECONDS -lt $deadline ] || { echo "FAIL: openbox did not start" >&2; exit 1; }
  sleep 0.1
done
dbus-run-session -- "$@"
