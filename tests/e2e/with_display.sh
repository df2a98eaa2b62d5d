# Runs a command on a private X display (Xvfb + openbox) inside its own session bus, so
# nothing outlives it. Usage: with_display.sh <command> [args...]
set -euo pipefail
for t in Xvfb openbox dbus-run-session; do
  command -v $t >/dev/null || { echo "FAIL: $t is not installed" >&2; exit 1; }
done
fifo=$(mktemp -u /tmp/vantrel-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r num <"$fifo"
rm -f "$fifo"
export DISPLAY=:$num
cleanup() { kill $ob 2>/dev/null || true; kill $xvfb 2>/dev/null || true; }
ob=
trap cleanup EXIT
openbox >/dev/null 2>&1 &
ob=$!
sleep 0.5
dbus-run-session -- "$@"
