#!/usr/bin/env python3
"""A webhook receiver on loopback for the gateway's tests: it checks each POST's
signature with Python's own HMAC and appends what it got to a JSON lines file.

  receiver.py --port P --secret S --out FILE [--answer FILE] [--delay SECONDS]

--port 0 takes a free port; the port is printed on the first line of stdout. Each line
of FILE: {"id", "type", "timestamp", "signature", "valid", "body", "answered"}. --answer names a file
whose content, when present, is the HTTP status to answer (default 200). --delay waits
that long before each answer.
"""
import argparse
import hashlib
import hmac
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--answer")
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            stamp = self.headers.get("X-TNuntio-Timestamp", "")
            given = self.headers.get("X-TNuntio-Signature", "")
            wanted = "sha256=" + hmac.new(args.secret.encode(), stamp.encode() + b"." + body,
                                          hashlib.sha256).hexdigest()
            status = 200
            if args.answer and os.path.exists(args.answer):
                with open(args.answer) as f:
                    status = int(f.read().strip() or "200")
            if args.delay:
                time.sleep(args.delay)
            record = {"id": self.headers.get("X-TNuntio-Event-Id"),
                      "type": self.headers.get("X-TNuntio-Event-Type"),
                      "timestamp": stamp, "signature": given,
                      "valid": hmac.compare_digest(given, wanted),
                      "body": body.decode("utf-8"), "answered": status}
            with lock, open(args.out, "a") as f:
                f.write(json.dumps(record) + "\n")
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
