# Helpers of the end-to-end scripts: a fresh HOME per run, and the headless program.
set -euo pipefail
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed" >&2; exit 1; }; }
fresh_home() {
  E2E_DIR=$(mktemp -d /tmp/vantrel-e2e.XXXXXX)
  export HOME=$E2E_DIR/home XDG_RUNTIME_DIR=$E2E_DIR/run XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME=
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
}
# Starts `vantrel --headless`; sets VPID, LAUNCH (the printed URL) and BASE. The limit is
# generous: a busy machine may take a while to start it.
start_headless() {
  "$1" --headless >"$E2E_DIR/out" 2>"$E2E_DIR/err" &
  VPID=$!
  for _ in $(seq 600); do
    grep -q "^Vantrel is running at " "$E2E_DIR/out" 2>/dev/null && break
    kill -0 $VPID 2>/dev/null || { cat "$E2E_DIR/err" >&2; echo "FAIL: exited early" >&2; exit 1; }
    sleep 0.1
  done
  LAUNCH=$(sed -n 's/^Vantrel is running at //p' "$E2E_DIR/out" | head -1)
  [[ $LAUNCH =~ ^http://127\.0\.0\.1:([0-9]+)/\?launch=[A-Za-z0-9_-]{43}$ ]] ||
    { echo "FAIL: ready line: $(cat "$E2E_DIR/out")" >&2; exit 1; }
  PORT=${BASH_REMATCH[1]}
  BASE=http://127.0.0.1:$PORT
}
fail() { echo "FAIL: $*" >&2; exit 1; }
