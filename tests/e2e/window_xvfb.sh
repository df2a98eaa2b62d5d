# The desktop window: size and place, a rendered page, close to tray, a second start that
# brings the window back, and a clean end.
source "$(dirname "$0")/lib.sh"
need xdotool; need xwininfo; need import; need identify
fresh_home
vantrel=$1
"$vantrel" >"$E2E_DIR/out" 2>"$E2E_DIR/err" &
VPID=$!
trap 'kill $VPID 2>/dev/null || true; rm -rf "$E2E_DIR"' EXIT

visible() { { xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null || true; } | head -1; }
WID=
for _ in $(seq 300); do
  WID=$(visible)
  [[ -n $WID ]] && break
  kill -0 $VPID 2>/dev/null || { cat "$E2E_DIR/err" >&2; fail "vantrel exited"; }
  sleep 0.1
done
[[ -n $WID ]] || fail "no window named Vantrel"
info=$(xwininfo -id "$WID")
w=$(awk '/Width:/ {print $2}' <<<"$info"); h=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info"); y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[[ $w == 1320 && $h == 860 ]] || fail "window is ${w}x${h}, not 1320x860"
[[ $x == 300 && $y == 110 ]] || fail "window not centred: at $x,$y"

# The page renders: wait for more than a handful of colours in the window.
colours=0
for _ in $(seq 100); do
  import -window "$WID" "$E2E_DIR/shot.png" 2>/dev/null || true
  colours=$(identify -format '%k' "$E2E_DIR/shot.png" 2>/dev/null || echo 0)
  (( colours > 50 )) && break
  sleep 0.2
done
(( colours > 50 )) || fail "the page looks blank ($colours colours)"

# closeToTray is on by default: closing hides the window and the process stays.
xdotool windowactivate --sync "$WID" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 50); do [[ -z $(visible) ]] && break; sleep 0.1; done
[[ -z $(visible) ]] || fail "closing did not hide the window"
kill -0 $VPID || fail "closing ended the process"

# A second start hands over, exits 0, and the window comes back focused.
rc=0; timeout 20 "$vantrel" >/dev/null 2>&1 || rc=$?
[[ $rc == 0 ]] || fail "second start exited with $rc"
for _ in $(seq 50); do [[ -n $(visible) ]] && break; sleep 0.1; done
[[ $(visible) == "$WID" ]] || fail "the window was not shown again"
for _ in $(seq 30); do [[ $(xdotool getactivewindow 2>/dev/null) == "$WID" ]] && break; sleep 0.1; done
[[ $(xdotool getactivewindow) == "$WID" ]] || fail "the window is not focused"

kill -TERM $VPID
rc=0; wait $VPID || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM must end with 0, got $rc"
grep -q '"main"' "$HOME/.config/kr.quorvane.agent/window-state.json" || fail "window state not saved"

# With closeToTray off (set through the headless back end on the same data), closing the
# window ends the program with 0.
start_headless "$vantrel"
curl -s -o /dev/null -c "$E2E_DIR/jar" "$LAUNCH"
key=$(curl -s -b "$E2E_DIR/jar" "$BASE/__shell/init.js" | grep -o '"key":"[^"]*"' | cut -d'"' -f4)
call() { curl -s -b "$E2E_DIR/jar" -H 'Content-Type: application/json' -d "$1" "$BASE/__shell/invoke"; }
config=$(call "{\"cmd\":\"config_get\",\"args\":{},\"key\":\"$key\"}" | sed -e 's/^{"ok"://' -e 's/}$//')
[[ $config == *'"closeToTray":true'* ]] || fail "config_get: $config"
config=${config/'"closeToTray":true'/'"closeToTray":false'}
saved=$(call "{\"cmd\":\"config_set\",\"args\":{\"config\":$config},\"key\":\"$key\"}")
[[ $saved == *'"closeToTray":false'* ]] || fail "config_set: $saved"
kill -TERM $VPID; wait $VPID || true

"$vantrel" >"$E2E_DIR/out2" 2>"$E2E_DIR/err2" &
VPID=$!
WID=
for _ in $(seq 300); do WID=$(visible); [[ -n $WID ]] && break; sleep 0.1; done
[[ -n $WID ]] || fail "no window on the second run"
sleep 1
xdotool windowactivate --sync "$WID" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
rc=0; timeout 20 tail --pid=$VPID -f /dev/null || fail "closing did not end the program"
wait $VPID || rc=$?
[[ $rc == 0 ]] || fail "closing the last window must end with 0, got $rc"
echo "desktop window: ok"
