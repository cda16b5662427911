#!/usr/bin/env python3
"""Stand-in daemon for the desktop tests.

Writes its environment as JSON to $FAKE_DAEMON_DUMP (when set) and serves
/healthz on 127.0.0.1:$CORVANED_PORT. Behaviour through the environment:
  FAKE_HEALTH_DELAY_S   seconds before the server starts listening
  FAKE_HEALTH_STATUS    status of /healthz (default 200)
  FAKE_IGNORE_TERM=1    SIGTERM is ignored
  FAKE_TRAP_LOG         file that gets a line "TERM" when SIGTERM arrives
Prints one line to stdout and one to stderr at start.
"""
import http.server
import json
import os
import signal
import sys
import time



def fds():
    """Open descriptors with their targets, without the one that lists them."""
    out = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            out[name] = os.readlink("/proc/self/fd/" + name)
        except OSError:
            pass
    return out


trap_log = os.environ.get("FAKE_TRAP_LOG")


def on_term(signum, frame):
    if trap_log:
        with open(trap_log, "a") as f:
            f.write("TERM\n")
    if os.environ.get("FAKE_IGNORE_TERM") != "1":
        os._exit(0)


signal.signal(signal.SIGTERM, on_term)
# The dump tells tests the daemon is up, so it comes after the handler.
dump = os.environ.get("FAKE_DAEMON_DUMP")
if dump:
    with open(dump + ".tmp", "w") as f:
        json.dump({"pid": os.getpid(), "env": dict(os.environ), "argv": sys.argv, "fds": fds()}, f)
    os.replace(dump + ".tmp", dump)
print("fake daemon started", flush=True)
print("fake daemon stderr", file=sys.stderr, flush=True)

time.sleep(float(os.environ.get("FAKE_HEALTH_DELAY_S", "0")))
status = int(os.environ.get("FAKE_HEALTH_STATUS", "200"))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"ok":true,"role":"corvaned"}'
        self.send_response(status if self.path == "/healthz" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


port = int(os.environ.get("CORVANED_PORT", "0"))
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
except OSError:
    # Tests that never probe health share one placeholder port and run side by
    # side: without the listener the fake still lives and answers signals.
    while True:
        time.sleep(3600)
server.serve_forever()
