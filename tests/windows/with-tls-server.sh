#!/usr/bin/env bash
# Runs a command next to an HTTPS server on loopback (on the host, outside
# wine) whose certificate comes from an authority made here and now, a new
# one every run, so that nothing trusts it. The certificate names
# "localhost" (wine matches no IP addresses in certificates).
#
#   with-tls-server.sh COMMAND [ARGS...]
#
# The command finds it in its environment as VARK_TLS_URL
# (https://localhost:PORT). The server is stopped when the command returns;
# its exit code is kept.
set -uo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vark-tls.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

die() {
  echo "with-tls-server: $*" >&2
  exit 1
}

# The throw-away authority and the server's certificate for localhost,
# valid for a day. The server sends the authority's certificate
# too, so that a client sees a whole chain that ends at an unknown root.
(
  cd "$tmp" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 \
      -subj "/CN=Vark test authority $$" -keyout ca.key -out ca.pem \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout server.key -out server.csr &&
    printf '%s\n' "subjectAltName=DNS:localhost" "extendedKeyUsage=serverAuth" \
      "basicConstraints=CA:FALSE" >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
      -extfile server.ext -out leaf.pem &&
    cat leaf.pem ca.pem >server.pem
) >"$tmp/openssl.log" 2>&1 || {
  cat "$tmp/openssl.log" >&2
  die "could not make the test certificates"
}

cat >"$tmp/tls_server.py" <<'PY'
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading

tmp = sys.argv[1]


class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class Tls(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("tls ok: " + self.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Threaded6(Threaded):
    address_family = socket.AF_INET6


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(tmp + "/server.pem", tmp + "/server.key")
servers = [Threaded(("127.0.0.1", 0), Tls)]
# "localhost" may resolve to ::1 first: the same port there too, where the
# host has IPv6 loopback.
try:
    servers.append(Threaded6(("::1", servers[0].server_address[1]), Tls))
except OSError:
    pass
for server in servers:
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(tmp + "/port.tmp", "w") as f:
    f.write("%d\n" % servers[0].server_address[1])
os.rename(tmp + "/port.tmp", tmp + "/port")
threading.Event().wait()
PY

/usr/bin/python3 "$tmp/tls_server.py" "$tmp" </dev/null >"$tmp/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do
  [ -f "$tmp/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if ! [ -f "$tmp/port" ]; then
  cat "$tmp/server.log" >&2
  die "the TLS server did not start"
fi
read -r tls_port <"$tmp/port"

export VARK_TLS_URL="https://localhost:$tls_port"
"$@"
