# scripts/install-deps as a person runs it on a machine of their own, in a private mount
# namespace: apt-get, dpkg-query, systemctl and sudo are fakes that log what they are asked
# (the fake apt-get asks /usr/sbin/policy-rc.d about each package's service, as the packages'
# scripts do through invoke-rc.d), /usr/sbin is a copy, and the script runs as uid 65534
# where a case says so. Nothing of the machine's packages or services is asked or changed.
#   install_deps.sh <checkout>
set -euo pipefail
# A command that fails unchecked fails the test out loud.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

skip() {
  if [[ -n ${VANTREL_SKIP_LOG:-} ]]; then printf 'all\t%s\n' "$1" >>"$VANTREL_SKIP_LOG/install_deps.txt"; fi
  echo "install_deps skipped: $1"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  [[ -f ${W:-}/log ]] && sed 's/^/  | /' "$W/log" >&2
  exit 1
}

if [[ $1 != --inside ]]; then
  src=$(cd "$1" && pwd)
  ((EUID == 0)) || skip "needs root: a private mount namespace and another user to run as"
  unshare -m --propagation private true 2>/dev/null || skip "needs mount namespaces"
  exec unshare -m --propagation private bash "$0" --inside "$src"
fi
src=$(cd "$2" && pwd)
# In the namespace: the runtime folder of a machine that runs systemd.
mount -t tmpfs none /run
mkdir -p /run/systemd/system

nobody=65534
sbin=$(mktemp -d /tmp/install-deps-sbin.XXXXXX)
cp -a /usr/sbin/. "$sbin/"
chmod -R ug-s "$sbin"
mount --bind "$sbin" /usr/sbin
trap 'umount /usr/sbin 2>/dev/null || true; rm -rf "$sbin" "${W:-}"' EXIT
container_policy=$'#!/bin/sh\n# a container\'s own\nexit 101'

# A fresh case: a checkout with the two scripts, the fakes and a PATH of exactly what the
# scripts run. `$1`: the packages the machine lacks; `$2`: "sudo" where a sudo is at hand.
W=
fresh() {
  [[ -z $W ]] || rm -rf "$W"
  W=$(mktemp -d /tmp/install-deps-case.XXXXXX)
  chmod 755 "$W"
  mkdir -p "$W/checkout/scripts" "$W/bin" "$W/home"
  cp "$src/scripts/install-deps" "$src/scripts/find-node" "$W/checkout/scripts/"
  printf '%s\n' $1 >"$W/missing"
  : >"$W/log" >"$W/installed"
  mkfifo "$W/hold"
  echo ok >"$W/apt-mode"
  rm -f /usr/sbin/policy-rc.d
  chown "$nobody" /usr/sbin
  for tool in bash sh dirname grep sed cut cat chmod rm id env touch; do
    ln -s "$(command -v $tool)" "$W/bin/$tool"
  done
  cat >"$W/bin/dpkg-query" <<EOF
#!/bin/sh
# dpkg-query -W -f=... <package>: installed unless the case lacks it and apt-get did not bring it.
for p; do :; done
if grep -qx "\$p" $W/missing && ! grep -qx "\$p" $W/installed; then
  echo "dpkg-query: no packages found matching \$p" >&2
  exit 1
fi
printf 'install ok installed'
EOF
  cat >"$W/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$* (uid \$(id -u), DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-})" >>$W/log
[ "\$1" = install ] || exit 0
for p; do
  case \$p in -*|install) continue ;; esac
  if [ -x /usr/sbin/policy-rc.d ]; then
    /usr/sbin/policy-rc.d "\$p.service" start >/dev/null 2>&1
    echo "policy-rc.d \$p.service start: \$?" >>$W/log
  else
    echo "policy-rc.d \$p.service start: none" >>$W/log
  fi
done
case \$(cat $W/apt-mode) in
  fail) echo "E: Unable to fetch some archives" >&2; exit 100 ;;
  hold) echo \$\$ >$W/apt.pid; read -r _ <$W/hold ;;
esac
for p; do
  case \$p in -*|install) continue ;; esac
  echo "\$p" >>$W/installed
  [ "\$p" != dovecot-imapd ] || echo dovecot-core >>$W/installed
done
EOF
  cat >"$W/bin/systemctl" <<EOF
#!/bin/sh
echo "systemctl \$*" >>$W/log
EOF
  # A sudo that asks for nothing and runs the command as the same user, with an environment
  # as bare as sudo's; /usr/sbin of the namespace is that user's to write, as it is root's.
  if [[ ${2:-} == sudo ]]; then
    cat >"$W/bin/sudo" <<EOF
#!/bin/sh
echo "sudo \$*" >>$W/log
[ "\$1" != -- ] || shift
exec env -i PATH=$W/bin HOME=/root "\$@"
EOF
  fi
  # A node the front end's tools support, so that nothing is brought.
  printf '#!/bin/sh\necho v22.12.0\n' >"$W/bin/node"
  chmod 755 "$W"/bin/*
  chown -R "$nobody" "$W"
}

# Runs install-deps as `$1` (root or nobody) in a session of its own, in the background, with
# Ctrl+C's signal taken as in a terminal (a background job of a script ignores it); sets PID.
start() {
  local as=()
  [[ $1 == root ]] || as=(setpriv --reuid=$nobody --regid=$nobody --clear-groups)
  setsid "${as[@]}" env --default-signal=INT -i PATH="$W/bin" HOME="$W/home" \
    bash "$W/checkout/scripts/install-deps" >>"$W/log" 2>&1 &
  PID=$!
}
# Runs it to its end; sets RC.
run() {
  start "$1"
  RC=0
  wait $PID || RC=$?
}
logged() { grep -qF -- "$1" "$W/log"; }
no_policy_left() { [[ ! -e /usr/sbin/policy-rc.d ]] || fail "$1: /usr/sbin/policy-rc.d was left: $(cat /usr/sbin/policy-rc.d)"; }
# Waits for the fake apt-get to hold in the middle of its install, as long as the script runs;
# sets WRITER to the process that holds the policy.
held() {
  until [[ -s $W/apt.pid ]]; do
    kill -0 $PID 2>/dev/null || fail "install-deps ended before apt-get installed"
    sleep 0.05
  done
  WRITER=$(sed -n 's/.*(process \([0-9]*\)).*/\1/p' /usr/sbin/policy-rc.d)
  [[ -n $WRITER ]] || fail "the policy names no process: $(cat /usr/sbin/policy-rc.d)"
}
# Waits for install-deps and the process that held the policy to end (under sudo that one
# may outlive the script); sets RC to the script's exit code.
ended() {
  RC=0
  wait $PID || RC=$?
  for _ in $(seq 400); do
    kill -0 "$WRITER" 2>/dev/null || return 0
    sleep 0.05
  done
  fail "the process that held the policy did not end"
}

# Nothing missing, as root: no package tool but dpkg-query is asked.
fresh ""
run root
((RC == 0)) || fail "nothing missing: exit $RC"
! grep -E '^(apt-get|sudo|systemctl)' "$W/log" || fail "nothing missing asked a package tool"
no_policy_left "nothing missing"

# As a user with sudo, with the machine's own dovecot installed and in use: the one missing
# package is named, then installed through sudo with every service start refused meanwhile,
# and nothing touches dovecot.
fresh "trayer" sudo
run nobody
((RC == 0)) || fail "through sudo: exit $RC"
first=$(grep -nF 'install-deps: installing trayer' "$W/log" | cut -d: -f1 || true)
via=$(grep -n '^sudo ' "$W/log" | head -1 | cut -d: -f1 || true)
[[ -n $first && -n $via && $first -lt $via ]] || fail "through sudo: it did not say what it installs before sudo"
logged "apt-get install -y -qq --no-install-recommends trayer (uid $nobody, DEBIAN_FRONTEND=noninteractive)" ||
  fail "through sudo: apt-get was not asked for trayer through sudo"
logged "policy-rc.d trayer.service start: 101" || fail "through sudo: a start was not refused during the install"
! grep -E '^systemctl' "$W/log" || fail "through sudo: systemctl was asked with dovecot installed before"
no_policy_left "through sudo"

# A dovecot new to the machine does not start during the install and is left disabled.
fresh "dovecot-imapd dovecot-core" sudo
run nobody
((RC == 0)) || fail "new dovecot: exit $RC"
logged "policy-rc.d dovecot-imapd.service start: 101" || fail "new dovecot: its start was not refused"
logged "systemctl disable --now dovecot.service dovecot.socket" || fail "new dovecot: not left disabled"
no_policy_left "new dovecot"

# apt-get fails: the script fails, and leaves no policy and the machine's dovecot alone.
for as in root nobody; do
  fresh "trayer" sudo
  echo fail >"$W/apt-mode"
  run $as
  ((RC != 0)) || fail "a failed apt-get as $as: install-deps ended 0"
  logged "policy-rc.d trayer.service start: 101" || fail "a failed apt-get as $as: no policy during it"
  no_policy_left "a failed apt-get as $as"
  ! grep -E '^systemctl' "$W/log" || fail "a failed apt-get as $as: systemctl was asked"
done

# Interrupted in the middle of the install (Ctrl+C, a kill, the terminal closed): the
# signal goes to the whole session, as a terminal's would.
for sig in INT TERM HUP; do
  for as in root nobody; do
    fresh "trayer" sudo
    echo hold >"$W/apt-mode"
    start $as
    held
    [[ -x /usr/sbin/policy-rc.d ]] || fail "SIG$sig as $as: no policy during the install"
    kill -$sig -- -$PID
    ended
    ((RC != 0)) || fail "SIG$sig as $as: install-deps ended 0"
    no_policy_left "SIG$sig as $as"
  done
done

# Killed outright in the middle of the install: the policy left behind refuses nothing and
# goes at the next service action, and the next run installs with a policy of its own and
# leaves none.
fresh "trayer" sudo
echo hold >"$W/apt-mode"
start nobody
held
kill -9 "$WRITER" "$(cat "$W/apt.pid")"
ended
[[ -x /usr/sbin/policy-rc.d ]] || fail "kill -9: the policy went with its writer"
left=0
/usr/sbin/policy-rc.d dovecot.service start || left=$?
((left == 0)) || fail "kill -9: the policy of a killed run refused a start ($left)"
[[ ! -e /usr/sbin/policy-rc.d ]] || fail "kill -9: the policy of a killed run stayed once asked"
# Once more killed, then a run to its end.
: >"$W/apt.pid"
start nobody
held
kill -9 "$WRITER" "$(cat "$W/apt.pid")"
ended
echo ok >"$W/apt-mode"
: >"$W/log"
run nobody
((RC == 0)) || fail "the run after a kill -9: exit $RC"
logged "policy-rc.d trayer.service start: 101" || fail "the run after a kill -9: starts were not refused"
no_policy_left "the run after a kill -9"

# A user without sudo: told what to do, nothing asked of apt-get.
fresh "trayer"
run nobody
((RC == 1)) || fail "without sudo: exit $RC"
logged "apt-get install --no-install-recommends trayer" || fail "without sudo: it did not say what to install"
! grep -E '^apt-get' "$W/log" || fail "without sudo: apt-get was run"

# A policy the machine had before (a container's) is kept as it was, and refuses the starts.
fresh "dovecot-imapd dovecot-core" sudo
printf '%s\n' "$container_policy" >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
run nobody
((RC == 0)) || fail "a machine's policy: exit $RC"
logged "policy-rc.d dovecot-imapd.service start: 101" || fail "a machine's policy: the start was not refused"
[[ $(cat /usr/sbin/policy-rc.d) == "$container_policy" ]] || fail "a machine's policy was changed"

echo "install-deps: ok"
