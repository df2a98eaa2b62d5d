# The headless contract as an outside client sees it.
source "$(dirname "$0")/lib.sh"
need curl
fresh_home
start_headless "$1"
trap 'kill $VPID 2>/dev/null || true; rm -rf "$E2E_DIR"' EXIT
jar=$E2E_DIR/cookies
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

[[ $(code "$BASE/") == 403 ]] || fail "no cookie must be 403"
[[ $(code "$BASE/?launch=wrong") == 403 ]] || fail "wrong launch token must be 403"
headers=$(curl -s -D - -o /dev/null -c "$jar" "$LAUNCH")
grep -q '^HTTP/1.1 302' <<<"$headers" || fail "launch must redirect: $headers"
grep -qi '^Location: /\s*$' <<<"$headers" || fail "launch must redirect to /"
grep -i '^Set-Cookie:' <<<"$headers" | grep -q 'HttpOnly' || fail "cookie must be HttpOnly"
grep -i '^Set-Cookie:' <<<"$headers" | grep -q 'SameSite=Strict' || fail "cookie must be SameSite=Strict"
grep -i '^Set-Cookie:' <<<"$headers" | grep -q 'Path=/' || fail "cookie must have Path=/"
[[ $(code -c "$E2E_DIR/other" "$LAUNCH") == 403 ]] || fail "the launch address works once"
# A spent link says so (in the browser's language when the page speaks it) and how to get a
# new one; in the browser that holds the session it goes on to the page.
used=$(curl -s -H 'Accept-Language: de-DE, ko;q=0.8, fr;q=0.5' "$LAUNCH")
grep -q '<html lang="ko">' <<<"$used" || fail "used link page in Korean: $used"
grep -q '이미 사용한 링크입니다' <<<"$used" || fail "used link title: $used"
grep -q 'src="/__shell/link-used.js"' <<<"$used" || fail "used link page script: $used"
grep -q 'This link was already used' < <(curl -s "$BASE/?launch=wrong") || fail "wrong link page"
[[ $(code "$BASE/__shell/link-used.js") == 200 ]] || fail "the used link page's script needs no cookie"
headers=$(curl -s -D - -o /dev/null -b "$jar" "$LAUNCH")
grep -q '^HTTP/1.1 302' <<<"$headers" || fail "a used link with the session must go on: $headers"

page=$(curl -s -D "$E2E_DIR/h" -b "$jar" "$BASE/")
grep -qi "^Content-Security-Policy: .*connect-src 'self'" "$E2E_DIR/h" || fail "CSP on /"
grep -qi "ipc" "$E2E_DIR/h" && fail "headless CSP must not name ipc"
grep -q '<head[^>]*><script src="/__shell/init.js"></script>' <<<"$page" || fail "init script tag"
grep -q '"key":' <<<"$page" && fail "the page must not hold the key"
[[ $(code -b "$jar" "$BASE/settings/deep") == 200 ]] || fail "unknown paths fall back"
[[ $(code -b "$jar" -H "Host: evil.example:$PORT" "$BASE/") == 403 ]] || fail "foreign Host"
[[ $(code -b "$jar" -H "Host: 127.0.0.1:1" "$BASE/") == 403 ]] || fail "wrong port in Host"
# The cookie's name carries the port: another Vantrel's session in the same browser is not this one's.
name=vantrel_session_$PORT
cookie=$(awk -v name="$name" '$6 == name {print $7}' "$jar")
[[ -n $cookie ]] || fail "the session cookie is named $name: $(cat "$jar")"
[[ $(code -H "Cookie: $name=$cookie" "http://localhost:$PORT/") == 200 ]] ||
  fail "localhost Host"
[[ $(code -H "Cookie: $name=x$cookie" "$BASE/") == 403 ]] || fail "wrong cookie"
[[ $(code -H "Cookie: vantrel_session_1$PORT=$cookie" "$BASE/") == 403 ]] ||
  fail "another port's cookie"
[[ $(code -b "$jar" -H "Origin: http://evil.example" "$BASE/") == 403 ]] || fail "foreign Origin"

init=$(curl -s -b "$jar" "$BASE/__shell/init.js")
key=$(grep -o '"key":"[^"]*"' <<<"$init" | head -1 | cut -d'"' -f4)
[[ ${#key} == 20 ]] || fail "key of 20 characters: '$key'"
post() { curl -s -b "$jar" -H "Origin: $BASE" -H 'Content-Type: application/json' "$@" "$BASE/__shell/invoke"; }
# A key that surely differs: its first character replaced by another one.
[[ ${key:0:1} == x ]] && wrong=y${key:1} || wrong=x${key:1}
bad=$(code -b "$jar" -H "Origin: $BASE" -d "{\"cmd\":\"app_info\",\"args\":{},\"key\":\"$wrong\"}" "$BASE/__shell/invoke")
[[ $bad == 403 ]] || fail "wrong key must be 403, got $bad"
[[ $(code -d "{\"cmd\":\"app_info\",\"args\":{},\"key\":\"$key\"}" "$BASE/__shell/invoke") == 403 ]] ||
  fail "invoke without cookie must be 403"
body=$(jq -nc --arg k "$key" '{cmd:"app_info",args:{},key:$k}' 2>/dev/null ||
  printf '{"cmd":"app_info","args":{},"key":"%s"}' "$key")
ok=$(post -d "$body")
[[ $ok == '{"ok":'* ]] || fail "app_info: $ok"
nf=$(post -d "$(printf '{"cmd":"no_such_command","args":{},"key":"%s"}' "$key")")
[[ $nf == '{"err":"Command no_such_command not found"}' ]] || fail "unknown command: $nf"
# A target in absolute form: its host stands for the Host header (a Host line beside it is
# ignored) and is checked as the Host header is.
# (The cookie goes by hand: curl keeps it for the Host line's name.)
abs=$(curl -s -H "Cookie: $name=$cookie" -H "Host: evil.example" \
  -H 'Content-Type: application/json' --request-target "http://127.0.0.1:$PORT/__shell/invoke" \
  -d "$body" "$BASE/__shell/invoke")
[[ $abs == '{"ok":'* ]] || fail "absolute-form command: $abs"
[[ $(code -b "$jar" --request-target "http://evil.example:$PORT/" "$BASE/") == 403 ]] ||
  fail "absolute-form foreign host"
[[ $(code -b "$jar" --request-target "http://127.0.0.1:$PORT/" "$BASE/") == 200 ]] ||
  fail "absolute-form page"
# A page's event names its event and payload once each, as every command names its keys.
twice=$(post -d "$(printf '{"cmd":"plugin:event|emit","args":{"event":"a","event":"b"},"key":"%s"}' "$key")")
[[ $twice == '{"err":"invalid args `event` for command `plugin:event|emit`: duplicate field `event`"}' ]] ||
  fail "emit with event twice: $twice"
denied=$(post -d "$(printf '{"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/"},"key":"%s"}' "$key")")
[[ $denied == '{"err":'* ]] || fail "opener outside its scope: $denied"

# Events: one stream, in order. The stream is open once a probe event comes through it.
curl -s -N -b "$jar" "$BASE/__shell/events" >"$E2E_DIR/sse" &
SSE=$!
emit() { post -d "$(printf '{"cmd":"plugin:event|emit","args":{"event":"%s","payload":{"n":%d}},"key":"%s"}' "$1" "$2" "$key")" >/dev/null; }
for _ in $(seq 300); do
  emit e2e-probe 0
  grep -q '^event: e2e-probe' "$E2E_DIR/sse" && break
  sleep 0.1
done
grep -q '^event: e2e-probe' "$E2E_DIR/sse" || fail "the event stream never opened"
for i in 1 2 3; do emit e2e $i; done
for _ in $(seq 300); do
  (( $(grep -c '^event: e2e$' "$E2E_DIR/sse") >= 3 )) && break
  sleep 0.1
done
kill $SSE 2>/dev/null || true
wait $SSE 2>/dev/null || true
(( $(grep -c '^event: e2e$' "$E2E_DIR/sse") == 3 )) || fail "three events: $(cat "$E2E_DIR/sse")"
[[ $(grep -A1 '^event: e2e$' "$E2E_DIR/sse" | grep '^data:' | tr -d '\n') == 'data: {"n":1}data: {"n":2}data: {"n":3}' ]] ||
  fail "events out of order: $(cat "$E2E_DIR/sse")"

kill -INT $VPID
rc=0; wait $VPID || rc=$?
[[ $rc == 0 ]] || fail "SIGINT must end with 0, got $rc"
[[ -f $HOME/.local/share/kr.quorvane.agent/agent.db ]] || fail "agent.db"
[[ -d $HOME/.local/share/kr.quorvane.agent/workspace/.claude/skills ]] || fail "skills folder"
echo "headless contract: ok"
