#!/usr/bin/env python3
"""Loopback HTTP server answering every GET with a fixed status.

Usage: status_server.py STATUS  -- prints the chosen port on its first line.
"""
import http.server
import sys

status = int(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"{}"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
