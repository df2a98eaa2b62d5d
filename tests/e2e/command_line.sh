# The program's command line: help and version print and end at once; anything else is
# refused with the usage, and nothing starts.
source "$(dirname "$0")/lib.sh"
fresh_home
trap 'rm -rf "$E2E_DIR"' EXIT
out=$E2E_DIR/out
err=$E2E_DIR/err

"$1" --help >"$out" 2>"$err" || fail "--help exited with $?"
head -1 "$out" | grep -q '^usage: vantrel \[--headless\] \[--port N\]' || fail "--help: $(cat "$out")"
grep -q -- '--version' "$out" || fail "--help names --version: $(cat "$out")"
[[ $(tail -c1 "$out" | od -An -c | tr -d ' ') == '\n' ]] || fail "--help ends its last line"
[[ ! -s $err ]] || fail "--help wrote to stderr: $(cat "$err")"

"$1" --version >"$out" 2>"$err" || fail "--version exited with $?"
[[ $(cat "$out") =~ ^Vantrel\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $(cat "$out")"
[[ $(tail -c1 "$out" | od -An -c | tr -d ' ') == '\n' ]] || fail "--version ends its line"

rc=0
"$1" --bogus >"$out" 2>"$err" || rc=$?
[[ $rc == 2 ]] || fail "an unknown argument exits 2, got $rc"
[[ $(head -1 "$err") == "unknown argument: --bogus" ]] || fail "unknown argument: $(cat "$err")"
grep -q '^usage: vantrel ' "$err" || fail "the usage follows the refusal: $(cat "$err")"
[[ ! -s $out ]] || fail "nothing on stdout: $(cat "$out")"
# Nothing was started: no data folder was made.
[[ ! -e $HOME/.local/share/kr.quorvane.agent ]] || fail "a data folder was made"
echo "command line: ok"
