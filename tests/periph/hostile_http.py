#!/usr/bin/env python3
"""A hostile http server on 127.0.0.1 for the download tests, run as a subprocess of the test.

Prints the port it listens on, then serves until its standard input closes. Paths:
  /drip?length=N&every=S   headers, then one byte every S seconds (N bytes, or forever when N is
                           absent: no Content-Length then)
  /silent                  headers with a length, then nothing for a minute
  /endless                 a body without a length that never ends
  /file/NAME               the file NAME of the folder given as the first argument
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

FOLDER = sys.argv[1] if len(sys.argv) > 1 else "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        try:
            if url.path == "/drip":
                length = int(query["length"][0]) if "length" in query else None
                every = float(query.get("every", ["0.1"])[0])
                self.head(length)
                sent = 0
                while length is None or sent < length:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    sent += 1
                    time.sleep(every)
            elif url.path == "/silent":
                self.head(100000)
                time.sleep(60)
            elif url.path == "/endless":
                self.head()
                block = b"y" * 65536
                while True:
                    self.wfile.write(block)
            elif url.path.startswith("/file/"):
                name = os.path.join(FOLDER, os.path.basename(url.path))
                with open(name, "rb") as f:
                    data = f.read()
                self.head(len(data))
                self.wfile.write(data)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as it should


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes the pipe (or ends)
    os._exit(0)  # connection threads still dripping end with the process


if __name__ == "__main__":
    main()
