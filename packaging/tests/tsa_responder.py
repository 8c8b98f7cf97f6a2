#!/usr/bin/python3
"""An RFC 3161 time-stamping service for tests: HTTP on 127.0.0.1 in front
of `openssl ts -reply`. It answers at most --max-requests requests and stops
by itself after --lifetime seconds either way.

Usage: tsa_responder.py --config TS_CONFIG --port-file FILE
                        [--max-requests N] [--lifetime SECONDS]
The port it listens on is written to FILE once it listens; one line per
answered request goes to standard output.

Bounds: a request body of at most 64 KiB (a time-stamp query is about 60
bytes), 5 s to read it, 10 s for openssl to answer.
"""

import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import time

MAX_QUERY_BYTES = 64 << 10
READ_TIMEOUT_S = 5
OPENSSL_TIMEOUT_S = 10


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--max-requests", type=int, default=16)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    answered = 0

    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = READ_TIMEOUT_S

        def do_POST(self):  # noqa: N802 (the handler's name is fixed)
            nonlocal answered
            length = int(self.headers.get("Content-Length") or -1)
            if self.headers.get("Content-Type") != "application/timestamp-query" \
                    or not 0 < length <= MAX_QUERY_BYTES:
                self.send_error(400, "a time-stamp query of at most 64 KiB")
                return
            query = self.rfile.read(length)
            with tempfile.TemporaryDirectory() as tmp:
                q, r = os.path.join(tmp, "query.tsq"), os.path.join(tmp, "reply.tsr")
                with open(q, "wb") as f:
                    f.write(query)
                p = subprocess.run(["openssl", "ts", "-reply", "-config", args.config,
                                    "-queryfile", q, "-out", r], capture_output=True,
                                   timeout=OPENSSL_TIMEOUT_S, check=False)
                if p.returncode != 0:
                    self.send_error(500, "openssl ts -reply failed")
                    sys.stderr.write(p.stderr.decode(errors="replace"))
                    return
                with open(r, "rb") as f:
                    reply = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            answered += 1
            print(f"time-stamped request {answered} ({length} bytes)", flush=True)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 0.5
    with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    deadline = time.monotonic() + args.lifetime
    while answered < args.max_requests and time.monotonic() < deadline:
        server.handle_request()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
