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
xvfb=
ob=
cleanup() {
  [ -z "$ob" ] || kill $ob 2>/dev/null || true
  [ -z "$xvfb" ] || kill $xvfb 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The window manager is ready once it has claimed the screen. A loaded machine can take long
# to start it, so wait while it still runs (two minutes at most), not for a fixed count.
ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
start_desktop() {
  local fifo=$scratch/xvfb-fifo num=
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  read -r num <"$fifo" || true
  rm -f "$fifo"
  [ -n "$num" ] || { echo "Xvfb did not start:" >&2; cat "$scratch/xvfb.log" >&2; return 1; }
  export DISPLAY=:$num
  openbox >"$scratch/openbox.log" 2>&1 &
  ob=$!
  local deadline=$((SECONDS + 120))
  until ready; do
    if ! kill -0 $ob 2>/dev/null; then
      echo "openbox exited before it claimed the screen $DISPLAY:" >&2
      cat "$scratch/openbox.log" >&2
      return 1
    fi
    [ $SECONDS -lt $deadline ] || { echo "FAIL: openbox did not start" >&2; exit 1; }
    sleep 0.1
  done
}
# A desktop that fails to come up (seen once in hundreds of starts under heavy load) is
# started again on a new display; its output is shown either way.
started=
for attempt in 1 2 3; do
  if start_desktop; then started=1; break; fi
  kill $ob $xvfb 2>/dev/null || true
  wait $ob $xvfb 2>/dev/null || true
  ob= xvfb=
done
[ -n "$started" ] || { echo "FAIL: the test desktop did not start in three tries" >&2; exit 1; }
export VANTREL_TEST_UNDER="${VANTREL_TEST_UNDER:-}:with_display.sh"
dbus-run-session -- "$@"
