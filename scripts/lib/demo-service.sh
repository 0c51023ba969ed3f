# The demo service of scripts/run.sh: the fake Vark service with its demo
# accounts on loopback, on the wanted port or, when another program holds
# that one, on the next free port after it. Sourced by run.sh (and its
# test); the functions work under `set -euo pipefail`.
#
#   start_demo_service FAKE_SERVICE PORT
#     Starts the service in the background and sets DEMO_SERVICE_PID and
#     DEMO_SERVICE_URL (http://127.0.0.1:PORT). Says so on stdout when the
#     wanted port was taken. Returns 1, with the service's own error on
#     stderr, when it cannot start.
#   stop_demo_service
#     Ends the service and removes its files; never fails, so it is safe in
#     an EXIT trap and after the service has ended by itself.

DEMO_SERVICE_PID=""
DEMO_SERVICE_URL=""
DEMO_SERVICE_TRIES=${DEMO_SERVICE_TRIES:-20}
demo_service_dir=""

# One attempt on one port: 0 when the service printed its URL, 1 when the
# port is taken, 2 for any other failure.
demo_service_try() { # binary port
  local binary=$1 port=$2 line="" i
  : >"$demo_service_dir/out"
  : >"$demo_service_dir/err"
  "$binary" --demo --port "$port" --origin "http://localhost:$port" \
    >"$demo_service_dir/out" 2>"$demo_service_dir/err" &
  DEMO_SERVICE_PID=$!
  for ((i = 0; i < 200; i++)); do
    # Only the URL line itself counts: anything else the service writes is
    # a failure to report, never an address.
    if IFS= read -r line <"$demo_service_dir/out" && [[ $line =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
      DEMO_SERVICE_URL=$line
      return 0
    fi
    if ! kill -0 "$DEMO_SERVICE_PID" 2>/dev/null; then
      wait "$DEMO_SERVICE_PID" 2>/dev/null || true
      DEMO_SERVICE_PID=""
      grep -q "Address already in use" "$demo_service_dir/err" && return 1
      return 2
    fi
    sleep 0.05
  done
  echo "run: the demo service did not report its address" >&2
  stop_demo_service_process
  return 2
}

stop_demo_service_process() {
  if [ -n "$DEMO_SERVICE_PID" ]; then
    kill "$DEMO_SERVICE_PID" 2>/dev/null || true
    wait "$DEMO_SERVICE_PID" 2>/dev/null || true
    DEMO_SERVICE_PID=""
  fi
}

start_demo_service() { # binary port
  local binary=$1 wanted=$2 port=$2 tries=1 status
  [ -n "$demo_service_dir" ] || demo_service_dir=$(mktemp -d "${TMPDIR:-/tmp}/vark-demo.XXXXXX")
  while true; do
    status=0
    demo_service_try "$binary" "$port" || status=$?
    if ((status == 0)); then
      ((port == wanted)) || echo "run: port $wanted is taken; the demo service uses port $port (the page is built for it)"
      return 0
    fi
    if ((status != 1)); then
      cat "$demo_service_dir/err" >&2
      return 1
    fi
    if ((tries >= DEMO_SERVICE_TRIES || port >= 65535)); then
      echo "run: ports $wanted to $port are all taken; set VARK_DEMO_PORT to a free one" >&2
      return 1
    fi
    port=$((port + 1))
    tries=$((tries + 1))
  done
}

stop_demo_service() {
  stop_demo_service_process
  if [ -n "$demo_service_dir" ]; then
    rm -rf "$demo_service_dir"
    demo_service_dir=""
  fi
  return 0
}
