#!/usr/bin/env bash
# Remakes the flow fixtures in tests/data/flows: the first outbound bytes (at most 1000, as the
# flow source gathers them) that real clients send to a listener on 127.0.0.1. Each client names
# a host that the listener never serves, so the captures hold only what the client wrote first.
# Needs python3, openssl, gnutls-cli, curl and dig (scripts/setup.sh installs them).
#   tools/capture-flow-fixtures.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/data/flows}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# listen tcp|udp <file>: serves one connection or datagram in the background, writes its first
# bytes to <file>, and sets $port.
listen() {
  local proto=$1 file=$2
  rm -f "$work/port"
  python3 - "$proto" "$file" "$work/port" <<'PY' &
import socket, sys
proto, path, port_file = sys.argv[1:4]
LIMIT = 1000
kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
s = socket.socket(socket.AF_INET, kind)
s.bind(("127.0.0.1", 0))
if proto == "tcp":
    s.listen(1)
with open(port_file + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
s.settimeout(20)
data = b""
if proto == "tcp":
    conn, _ = s.accept()
    # The client sends its first flight and then waits for an answer: read until it goes quiet.
    conn.settimeout(0.5)
    try:
        while len(data) < LIMIT:
            chunk = conn.recv(LIMIT - len(data))
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    conn.close()
else:
    data, _ = s.recvfrom(65535)
    data = data[:LIMIT]
with open(path, "wb") as f:
    f.write(data)
PY
  listener=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
}

# Waits for the listener; a client that fails because nobody answers it is expected.
finish() {
  wait "$listener"
  echo "$(basename "$1"): $(stat -c %s "$1") bytes"
}

listen tcp "$out/tls-openssl.bin"
openssl s_client -connect "127.0.0.1:$port" -servername www.example.com </dev/null >/dev/null 2>&1 || true
finish "$out/tls-openssl.bin"

listen tcp "$out/tls-openssl-tls12.bin"
openssl s_client -tls1_2 -connect "127.0.0.1:$port" -servername shop.example.net </dev/null >/dev/null 2>&1 || true
finish "$out/tls-openssl-tls12.bin"

listen tcp "$out/tls-gnutls.bin"
gnutls-cli --insecure --sni-hostname=mail.example.org -p "$port" 127.0.0.1 </dev/null >/dev/null 2>&1 || true
finish "$out/tls-gnutls.bin"

listen tcp "$out/tls-curl.bin"
curl -s --max-time 3 --resolve "static.cdn.example.com:$port:127.0.0.1" "https://static.cdn.example.com:$port/" >/dev/null 2>&1 || true
finish "$out/tls-curl.bin"

listen tcp "$out/http-curl.bin"
curl -s --max-time 3 --resolve "www.example.org:$port:127.0.0.1" "http://www.example.org:$port/images/logo.png" >/dev/null 2>&1 || true
finish "$out/http-curl.bin"

listen tcp "$out/http-curl-ip-literal.bin"
curl -s --max-time 3 "http://127.0.0.1:$port/images/logo.png" >/dev/null 2>&1 || true
finish "$out/http-curl-ip-literal.bin"

listen udp "$out/dns-dig-udp.bin"
dig @127.0.0.1 -p "$port" +tries=1 +time=1 news.example.co.uk A >/dev/null 2>&1 || true
finish "$out/dns-dig-udp.bin"

listen tcp "$out/dns-dig-tcp.bin"
dig @127.0.0.1 -p "$port" +tcp +tries=1 +time=1 api.example.io AAAA >/dev/null 2>&1 || true
finish "$out/dns-dig-tcp.bin"
