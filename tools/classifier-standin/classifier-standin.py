#!/usr/bin/env python3
"""Local stand-in of the URL-classification service, for the tests.

Serves HTTPS on 127.0.0.1 only, with a certificate the test made. It answers
GET /url/status?url=<key> from a table file, a JSON object that maps a lookup
key to an answer:

    {
      "example.com":  {"body": {"status_code": 0, "categories": ["news"]}},
      "locked.test":  {"status": 403},
      "garbage.test": {"raw": "not json"},
      "empty.test":   {"raw": ""},
      "slow.test":    {"body": {}, "delay": 2.5},
      "*":            {"status": 404}
    }

An answer holds "status" (default 200), then either "body" (any JSON value,
sent as JSON) or "raw" (a text, sent as it stands; "" sends an empty body), and
an optional "delay" in seconds. A key missing from the table gets the "*" entry,
else 404. The table is read again for every request, so a test may change the
service's answers between queries.

The "url" value is decoded as HTTP servers decode a query ("%XX" escapes, "+"
as a space). --delay and --status apply to every request: the service answers
slowly, or with that status and no body.

Each request is appended to --request-log as one JSON line (method, path, raw
query, decoded "url" values, headers, the client's port). The port it listens
on is printed on standard output ("listening on 127.0.0.1:PORT") and written
to --port-file.
"""

import argparse
import json
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATUS_PATH = "/url/status"


class StandIn(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients at once (the concurrency tests) must not be refused.
    request_queue_size = 128

    def __init__(self, options, context):
        super().__init__(("127.0.0.1", options.port), Handler)
        self.options = options
        self.context = context
        self.log_lock = threading.Lock()

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so one slow or broken client never
        # holds up the others.
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def record(self, entry):
        if not self.options.request_log:
            return
        line = json.dumps(entry, sort_keys=True)
        with self.log_lock:
            with open(self.options.request_log, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def answer_for(self, key):
        try:
            with open(self.options.table, "r", encoding="utf-8") as table_file:
                table = json.load(table_file)
        except (OSError, ValueError) as error:
            return {"status": 500, "raw": "table unreadable: %s" % error}
        if key is not None and key in table:
            return table[key]
        return table.get("*", {"status": 404})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, so clients can reuse the connection
    server_version = "ClassifierStandIn/1"

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.server.options.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        values = urllib.parse.parse_qs(parts.query, keep_blank_values=True).get("url", [])
        self.server.record({
            "method": "GET",
            "path": parts.path,
            "query": parts.query,
            "url": values,
            "headers": {name: value for name, value in self.headers.items()},
            # The client's port tells whether requests came over one connection.
            "peer_port": self.client_address[1],
        })
        options = self.server.options
        if options.delay > 0:
            time.sleep(options.delay)
        if options.status is not None:
            self.send(options.status, b"")
            return
        if parts.path != STATUS_PATH or len(values) != 1:
            self.send(400, b"")
            return
        answer = self.server.answer_for(values[0])
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if "body" in answer:
            body = json.dumps(answer["body"]).encode("utf-8")
        else:
            body = str(answer.get("raw", "")).encode("utf-8")
        self.send(int(answer.get("status", 200)), body)

    def send(self, status, body):
        self.send_response(status)
        if body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)


def write_port_file(path, port):
    # Written whole, then renamed, so a reader never sees half a number.
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as port_file:
        port_file.write("%d\n" % port)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description="Local stand-in of the URL-classification service")
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--table", required=True, help="answers: JSON object, lookup key -> answer")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free port)")
    parser.add_argument("--port-file", help="file to write the port number to once listening")
    parser.add_argument("--request-log", help="file to append one JSON line per request to")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds to wait before every answer")
    parser.add_argument("--status", type=int, help="answer every request with this status, no body")
    parser.add_argument("--verbose", action="store_true", help="log each request on standard error")
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)

    server = StandIn(options, context)
    port = server.server_address[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if options.port_file:
        write_port_file(options.port_file, port)
    print("listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
