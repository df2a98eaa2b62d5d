# The desktop window: size and place, a rendered page, close to tray (minimised while no
# tray runs, hidden once a system tray does), a second start that brings the window back, a
# headless start beside it (and a window beside a headless one) refused, a refused window
# start saying why in a message window, one window per data folder without a usable runtime
# folder or lock file, and a clean end.
source "$(dirname "$0")/lib.sh"
need xdotool; need xwininfo; need xprop; need import; need identify; need trayer
fresh_home
vantrel=$1
"$vantrel" >"$E2E_DIR/out" 2>"$E2E_DIR/err" &
VPID=$!
TPID=
trap 'kill $VPID $TPID 2>/dev/null || true; rm -rf "$E2E_DIR"' EXIT

# What the program printed and where each of its threads is, for a start that never shows.
stuck() {
  cat "$E2E_DIR/err" >&2
  command -v gdb >/dev/null &&
    timeout 60 gdb -p $VPID -batch -ex 'thread apply all bt 15' 2>/dev/null | grep -E '^(Thread|#)' >&2
  return 0
}
# Sets WINDOWS to the visible windows named Vantrel, one id a line. A search that finds none
# ends 1 and says nothing. A window that goes while xdotool walks the tree (a page's helper
# window, a closed one's) ends its search with an X error: search again. Any other failure
# (no display to reach) fails the test: it never reads as no window. It runs in the script's
# own shell (never in a pipe or a $(...)), so that its fail ends the test.
read_windows() {
  local rc
  for _ in $(seq 50); do
    rc=0
    WINDOWS=$(xdotool search --onlyvisible --name '^Vantrel$' 2>"$E2E_DIR/xdotool.err") || rc=$?
    if ! grep -q "X Error" "$E2E_DIR/xdotool.err"; then
      [[ $rc == 0 || ! -s $E2E_DIR/xdotool.err ]] ||
        fail "xdotool could not search the windows (exit $rc): $(cat "$E2E_DIR/xdotool.err")"
      return 0
    fi
    sleep 0.1
  done
  fail "xdotool could not read the windows: $(cat "$E2E_DIR/xdotool.err")"
}
no_window() { read_windows; [[ -z $WINDOWS ]]; }
one_window() { read_windows; [[ $(grep -c . <<<"$WINDOWS" || true) == 1 ]]; }
# Waits (polling, up to a generous limit for a busy machine) for the window to show.
wait_window() {
  WID=
  for _ in $(seq 900); do
    read_windows
    WID=${WINDOWS%%$'\n'*}
    [[ -n $WID ]] && return 0
    kill -0 $VPID 2>/dev/null || { cat "$E2E_DIR/err" >&2; fail "vantrel exited"; }
    sleep 0.1
  done
  stuck
  fail "no window named Vantrel"
}
# The page renders: more than a handful of colours in the window.
wait_rendered() {
  local colours=0
  for _ in $(seq 300); do
    import -window "$WID" "$E2E_DIR/shot.png" 2>/dev/null || true
    colours=$(identify -format '%k' "$E2E_DIR/shot.png" 2>/dev/null || echo 0)
    (( colours > 50 )) && return 0
    sleep 0.2
  done
  fail "the page looks blank ($colours colours)"
}
# Presses the key `$2` on the window `$1` until the command after them holds (a key pressed
# before the window manager gave the window the focus is lost, as it would be for a user).
press_until() {
  local window=$1 key=$2
  shift 2
  for _ in $(seq 10); do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers "$key" 2>"$E2E_DIR/xdotool.err" ||
      fail "xdotool could not press $key: $(cat "$E2E_DIR/xdotool.err")"
    for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  done
  return 1
}
# Presses Alt+F4 on the main window until `$1` holds.
close_until() { press_until "$WID" alt+F4 "$@"; }
# Whether the main window is viewable (a system tray's icon of the program has the same name).
shown() { read_windows; grep -qx "$WID" <<<"$WINDOWS"; }
hidden() { ! shown; }
iconic() { xprop -id "$WID" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
withdrawn() { hidden && ! iconic; }
# A second start hands over, exits 0, and the window comes back focused.
second_start_shows() {
  local rc=0
  timeout 20 "$vantrel" >/dev/null 2>&1 || rc=$?
  [[ $rc == 0 ]] || fail "second start exited with $rc"
  for _ in $(seq 300); do shown && break; sleep 0.1; done
  shown || fail "the window was not shown again"
  for _ in $(seq 300); do [[ $(xdotool getactivewindow 2>/dev/null) == "$WID" ]] && break; sleep 0.1; done
  [[ $(xdotool getactivewindow) == "$WID" ]] || fail "the window is not focused"
}
ended() { gone "$VPID"; }
# A start (its arguments after the first two) that is refused: exit 1, the line `$2` on
# stderr, nothing on stdout. `$1` names the start in a failure.
refused() {
  local what=$1 said=$2 rc=0
  shift 2
  timeout 20 "$vantrel" "$@" >"$E2E_DIR/out-second" 2>"$E2E_DIR/err-second" || rc=$?
  [[ $rc == 1 ]] || fail "$what exited with $rc"
  grep -qxF "$said" "$E2E_DIR/err-second" || fail "$what said: $(cat "$E2E_DIR/err-second")"
  [[ ! -s $E2E_DIR/out-second ]] || fail "$what printed: $(cat "$E2E_DIR/out-second")"
}
# Sets RID to the visible message window of a refused start ("Vantrel cannot start"), of
# the process `$1` when given; fails when there is none after a generous limit.
RID=
wait_refusal_window() {
  local found
  RID=
  for _ in $(seq 900); do
    found=$(xdotool search --onlyvisible --name '^Vantrel cannot start$' 2>/dev/null || true)
    for id in $found; do
      [[ -z ${1:-} || $(xdotool getwindowpid "$id" 2>/dev/null) == "$1" ]] && { RID=$id; return 0; }
    done
    [[ -z ${1:-} ]] || kill -0 "$1" 2>/dev/null || fail "the refused start ended without its message window"
    sleep 0.1
  done
  fail "no message window of the refused start"
}
# Whether the process `$1` has ended.
gone() { ! kill -0 "$1" 2>/dev/null; }
# Closes the message window with Escape, as a user would, until its process `$1` ends.
close_refusal() { press_until "$RID" Escape gone "$1" || fail "Escape did not close the message window"; }
# A window start (its arguments after the first two) that is refused: the line `$2` on
# stderr and a message window with it, which stays until it is closed; then exit 1, with
# nothing on stdout. `$1` names the start in a failure.
refused_in_window() {
  local what=$1 said=$2 rc=0 pid
  shift 2
  "$vantrel" "$@" >"$E2E_DIR/out-second" 2>"$E2E_DIR/err-second" &
  pid=$!
  wait_refusal_window $pid
  grep -qxF "$said" "$E2E_DIR/err-second" || fail "$what said: $(cat "$E2E_DIR/err-second")"
  [[ -z ${E2E_SHOTS:-} ]] || import -window "$RID" "$E2E_SHOTS/refused-$(date +%s%N).png" 2>/dev/null || true
  close_refusal $pid
  wait $pid || rc=$?
  [[ $rc == 1 ]] || fail "$what exited with $rc"
  [[ ! -s $E2E_DIR/out-second ]] || fail "$what printed: $(cat "$E2E_DIR/out-second")"
}
wait_window
info=$(xwininfo -id "$WID")
w=$(awk '/Width:/ {print $2}' <<<"$info"); h=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info"); y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[[ $w == 1320 && $h == 860 ]] || fail "window is ${w}x${h}, not 1320x860"
[[ $x == 300 && $y == 110 ]] || fail "window not centred: at $x,$y"

wait_rendered

# One Vantrel per data folder: a headless start while the window runs is refused, saying
# where the window's process is, and leaves the window as it was.
data_dir=$HOME/.local/share/kr.quorvane.agent
refusal_tail="; only one Vantrel can use a data folder at a time"
refused "a headless start beside the window" \
  "Vantrel is already running for $data_dir (process $VPID) in a window$refusal_tail" --headless
shown || fail "the refused start hid the window"

# The Office view draws its room through WebGL: a patch of the panel that shows the left
# wall and the floor is far from one colour (the panel's own gradient has only a few).
office_drawn() {
  local colours=0 i
  for i in $(seq 300); do
    (( i % 25 == 1 )) && xdotool mousemove --window "$WID" 38 140 click 1
    import -window "$WID" -crop 110x200+400+200 +repage "$E2E_DIR/office.png" 2>/dev/null || true
    colours=$(identify -format '%k' "$E2E_DIR/office.png" 2>/dev/null || echo 0)
    (( colours > 60 )) && return 0
    sleep 0.2
  done
  fail "the office panel looks uniform ($colours colours)"
}
office_drawn

# closeToTray is on by default. No tray runs on this display (no StatusNotifier host, no
# system tray): closing minimises the window, which stays in the task bar, and the process
# stays.
close_until iconic || fail "closing without a tray did not minimise the window"
kill -0 $VPID || fail "closing ended the process"
second_start_shows
# A start whose own runtime folder cannot be used reaches the window through the socket
# that the lock file names, and brings it forward all the same.
close_until iconic || fail "closing without a tray did not minimise the window"
XDG_RUNTIME_DIR=/proc/nope second_start_shows

# With a system tray on the screen, closing hides the window (withdrawn, not minimised).
trayer --edge top --align right --widthtype request --height 24 >"$E2E_DIR/trayer" 2>&1 &
TPID=$!
for _ in $(seq 300); do
  [[ -n $(xdotool search --classname trayer 2>/dev/null) ]] && break
  kill -0 $TPID 2>/dev/null || { cat "$E2E_DIR/trayer" >&2; fail "trayer exited"; }
  sleep 0.1
done
close_until withdrawn || fail "closing with a tray did not hide the window"
kill -0 $VPID || fail "closing ended the process"
second_start_shows
kill $TPID 2>/dev/null || true
wait $TPID 2>/dev/null || true
TPID=

kill -TERM $VPID
rc=0; wait $VPID || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM must end with 0, got $rc"
grep -q '"main"' "$HOME/.config/kr.quorvane.agent/window-state.json" || fail "window state not saved"
# The web view keeps its storage and caches in the application's folders, none named
# after the program.
[[ -d $HOME/.local/share/kr.quorvane.agent/webview && -d $HOME/.cache/kr.quorvane.agent/webview ]] ||
  fail "no web view folders under the application's data and cache folders"
for d in "$HOME/.local/share/vantrel" "$HOME/.cache/vantrel"; do
  [[ ! -e $d ]] || fail "the web view wrote $d"
done

# With closeToTray off (set through the headless back end on the same data), closing the
# window ends the program with 0.
start_headless "$vantrel"
# A window started while the headless one holds the data folder is refused the same way.
refused_in_window "a window beside the headless one" \
  "Vantrel is already running for $data_dir (process $VPID) at $BASE/$refusal_tail"
no_window || fail "a window showed beside the headless one"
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
wait_window
wait_rendered
close_until ended || fail "closing did not end the program"
rc=0; wait $VPID || rc=$?
[[ $rc == 0 ]] || fail "closing the last window must end with 0, got $rc"

# Ctrl+\ in the terminal that started it (SIGQUIT) ends it through the clean-up as well: no
# core dump, exit code 0.
"$vantrel" >"$E2E_DIR/out3" 2>"$E2E_DIR/err3" &
VPID=$!
wait_window
kill -QUIT $VPID
rc=0; wait $VPID || rc=$?
[[ $rc == 0 ]] || { cat "$E2E_DIR/err3" >&2; fail "SIGQUIT must end with 0, got $rc"; }
# Without a runtime folder that can be used (what su, sudo and ssh without a login session
# can leave) the data folder is the window's all the same: a later start, a window or
# headless, cannot be handed over and is refused, naming the window's process; of two
# window starts at once exactly one shows.
export XDG_RUNTIME_DIR=/proc/nope
"$vantrel" >"$E2E_DIR/out4" 2>"$E2E_DIR/err4" &
VPID=$!
wait_window
refused_in_window "a window start beside the window without a runtime folder" \
  "Vantrel is already running for $data_dir (process $VPID) in a window$refusal_tail"
refused "a headless start beside the window without a runtime folder" \
  "Vantrel is already running for $data_dir (process $VPID) in a window$refusal_tail" --headless
one_window || fail "a second window showed"
kill -TERM $VPID; wait $VPID || true

"$vantrel" >"$E2E_DIR/out5" 2>"$E2E_DIR/err5" &
A=$!
"$vantrel" >"$E2E_DIR/out6" 2>"$E2E_DIR/err6" &
B=$!
VPID="$A $B"
# The refused one shows its message window and ends once it is closed; the other keeps
# running and shows its window.
wait_refusal_window
refused=$(xdotool getwindowpid "$RID")
if [[ $refused == "$B" ]]; then VPID=$A; err=$E2E_DIR/err6; else VPID=$B; err=$E2E_DIR/err5; fi
[[ $refused == "$A" || $refused == "$B" ]] || fail "the message window is not of either start"
close_refusal $refused
rc=0; wait $refused || rc=$?
[[ $rc == 1 ]] || fail "of two window starts at once the refused one exited with $rc"
grep -qxF "Vantrel is already running for $data_dir (process $VPID) in a window$refusal_tail" "$err" ||
  fail "of two window starts at once the refused one said: $(cat "$err")"
wait_window
one_window || fail "two windows showed"
kill -TERM $VPID; wait $VPID || true
unset XDG_RUNTIME_DIR

# A lock file that cannot be opened refuses the start, naming it and the error in its message
# window; no main window shows.
rm "$data_dir/instance.lock"
mkdir "$data_dir/instance.lock"
refused_in_window "a window start with a folder for its lock file" \
  "Vantrel cannot start: the lock file $data_dir/instance.lock cannot be opened (Is a directory); without the lock a second Vantrel could use the same data folder"
no_window || fail "a window showed without the lock"
rmdir "$data_dir/instance.lock"
echo "desktop window: ok"
