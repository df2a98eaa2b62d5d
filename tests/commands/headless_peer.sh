#!/bin/sh
# The settings and secret commands through the headless shell's POST /__shell/invoke, with
# secrets in a real Secret Service (run under tests/core/with-keyring.sh).
# usage: headless_peer.sh <vantrel binary>
set -eu
bin=$1
for tool in curl secret-tool sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "headless_peer: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/vantrel-cmd-peer.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
XDG_DATA_HOME="$work/data" "$bin" --headless >"$work/out" 2>"$work/err" &
pid=$!
i=0
until grep -q 'http://' "$work/out" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 600 ] && { echo "no ready line" >&2; cat "$work/err" >&2; exit 1; }
  sleep 0.1
done
url=$(grep -o 'http://[^ ]*' "$work/out")
base=${url%%/?launch=*}
curl -s -c "$work/jar" -o /dev/null "$url"
key=$(curl -s -b "$work/jar" "$base/__shell/init.js" | sed -n 's/.*"key":"\([^"]*\)".*/\1/p')
[ -n "$key" ] || { echo "no channel key" >&2; exit 1; }
fails=0 passes=0
invoke() {  # invoke <cmd> <args json>: prints the shell's answer
  python3 -c 'import json,sys; print(json.dumps({"cmd":sys.argv[1],"key":sys.argv[2],"args":json.loads(sys.argv[3])}))' "$1" "$key" "$2" |
    curl -s -b "$work/jar" -H 'Content-Type: application/json' --data-binary @- "$base/__shell/invoke"
}
expect() {  # expect <name> <want> <got>
  if [ "$2" = "$3" ]; then passes=$((passes + 1)); else
    fails=$((fails + 1)); printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3"; fi
}
field() { python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); print(json.dumps(eval(sys.argv[1])))' "$1"; }

expect "unknown name" '{"err":"Command Sessions_list not found"}' "$(invoke Sessions_list '{}')"
expect "missing key" '{"err":"invalid args `name` for command `secret_set`: command secret_set missing required key name"}' \
  "$(invoke secret_set '{"value":"v","extra":1}')"
expect "first wrong argument only" '{"err":"invalid args `name` for command `secret_set`: invalid type: integer `1`, expected a string"}' \
  "$(invoke secret_set '{"name":1,"value":2}')"
expect "config with tools as a string" '{"err":"invalid args `config` for command `config_set`: invalid type: string \"x\", expected struct ToolsConfig"}' \
  "$(invoke config_set '{"config":{"tools":"x"}}')"
expect "nothing saved" "0" "$(sqlite3 "$work"/data/*/agent.db "SELECT COUNT(*) FROM settings WHERE key='config'")"
expect "remote control stays off" "false" \
  "$(invoke config_set '{"config":{"remoteControl":true,"remoteDeviceId":"x"}}' | field 'd["ok"]["remoteControl"]')"
expect "secret_status fresh" "[]" "$(invoke secret_status '{}' | field '[k for k,v in d["ok"].items() if v]')"
expect "secret_set" '{"ok":null}' "$(invoke secret_set '{"name":"openai-api-key","value":"  sk-peer-123 "}')"
expect "stored trimmed in the Secret Service" "sk-peer-123" \
  "$(secret-tool lookup service kr.quorvane.agent.desktop account openai-api-key)"
expect "secret_status after" '["openai-api-key"]' "$(invoke secret_status '{}' | field '[k for k,v in d["ok"].items() if v]')"
if grep -rqa "sk-peer-123" "$work"/data/*/agent.db*; then
  fails=$((fails + 1)); echo "FAIL the secret reached agent.db"; else passes=$((passes + 1)); fi
expect "unknown secret" '{"err":{"code":"VALIDATION_ERROR","details":null,"message":"Unknown secret","status":400}}' \
  "$(invoke secret_delete '{"name":"telegram-bot-token"}')"
echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
