#!/usr/bin/env bash
# The demo service start of scripts/run.sh: with its port held by another
# program it must start on another port and report that one (not the other
# program's error), answer there, and leave nothing behind; its cleanup must
# not fail when the service has already gone.
# Usage: demo_service_test.sh FAKE_SERVICE
set -uo pipefail
FAKE=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-demo-test.XXXXXX")
holder_pid=""
cleanup() {
  if [ -n "$holder_pid" ]; then
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Another program on a port: a plain listener that knows nothing of us.
"$FAKE" --port 0 >"$work/holder.out" 2>&1 &
holder_pid=$!
for _ in $(seq 1 100); do
  grep -q '^http://' "$work/holder.out" && break
  sleep 0.05
done
held=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$work/holder.out")
[ -n "$held" ] || { echo "the listener did not start"; cat "$work/holder.out"; exit 1; }

# Whether something answers HTTP on the port.
answers_http() { # port
  local reply=""
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /api/user HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  IFS= read -r -t 5 reply <&3 || true
  exec 3<&- 3>&-
  [[ $reply == HTTP/1.?\ * ]]
}

# Runs the start as run.sh does (errexit, nounset, pipefail, cleanup in an
# EXIT trap) in a child shell; `then` runs before it ends. Prints the
# child's output, then "pid=..." and "dir=..." of what it started.
run_start() { # port then-commands
  TMPDIR=$work bash -c '
    set -euo pipefail
    source "$1/scripts/lib/demo-service.sh"
    trap stop_demo_service EXIT
    start_demo_service "$2" "$3"
    echo "url=$DEMO_SERVICE_URL"
    echo "pid=$DEMO_SERVICE_PID"
    echo "dir=$demo_service_dir"
    eval "$4"
  ' run "$ROOT" "$FAKE" "$1" "$2" 2>&1
}

# 1. The wanted port is held: another port, announced, reachable.
export -f answers_http
out=$(run_start "$held" 'answers_http "${DEMO_SERVICE_URL##*:}" && echo answered')
status=$?
url=$(sed -n 's/^url=//p' <<<"$out")
pid=$(sed -n 's/^pid=//p' <<<"$out")
dir=$(sed -n 's/^dir=//p' <<<"$out")
port=${url##*:}
[ "$status" -eq 0 ] || fail "held port: exit status $status"
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "held port: the address is not a URL: '$url'"
[ "$port" != "$held" ] || fail "held port: the service claims the held port $held"
grep -qx "run: port $held is taken; the demo service uses port $port (the page is built for it)" <<<"$out" ||
  fail "held port: no word that the port was taken"
grep -q "Address already in use" <<<"$out" && fail "held port: the bind error leaked into the output"
grep -qx answered <<<"$out" || fail "held port: the service did not answer on $url"
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && fail "held port: the service outlived the script"
[ -n "$dir" ] && [ -e "$dir" ] && fail "held port: its temporary files were left behind"
answers_http "$held" || fail "held port: the other program was disturbed"

# 2. The wanted port is free: that port, and nothing said about it.
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null
holder_pid=""
out=$(run_start "$held" ':')
status=$?
[ "$status" -eq 0 ] || fail "free port: exit status $status"
grep -qx "url=http://127.0.0.1:$held" <<<"$out" || fail "free port: not on the wanted port: $out"
grep -q "is taken" <<<"$out" && fail "free port: claims the port was taken"

# 3. The service has already ended when the script ends: the cleanup
# neither fails nor leaves files.
out=$(run_start "$held" 'kill "$DEMO_SERVICE_PID"; wait "$DEMO_SERVICE_PID" 2>/dev/null || true')
status=$?
dir=$(sed -n 's/^dir=//p' <<<"$out")
[ "$status" -eq 0 ] || fail "gone service: cleanup failed with status $status: $out"
[ -n "$dir" ] && [ -e "$dir" ] && fail "gone service: its temporary files were left behind"

# 4. A service that cannot start for another reason: its own error, status 1.
out=$(run_start 70000 ':')
status=$?
[ "$status" -eq 1 ] || fail "bad port: exit status $status"
grep -q "invalid port" <<<"$out" || fail "bad port: the service's error is not shown: $out"
grep -q "^url=" <<<"$out" && fail "bad port: reported an address"

[ -z "$(ls -A "$work" | grep -v holder.out)" ] || fail "files left in $work: $(ls -A "$work")"
if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
