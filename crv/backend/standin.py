"""Test-only behaviour of the stand-in backend, switched by environment variables
that only tests set (the daemon passes its own environment on to the backend):

CRV_STANDIN_ENV_DUMP=<file>      write {pid, ppid, cwd, argv, env, fds, blocked, ignored} as JSON at start
CRV_STANDIN_EXIT_AFTER_MS=<n>    exit n ms after start ...
CRV_STANDIN_EXIT_CODE=<c>        ... with status c (default 1)
CRV_STANDIN_READYZ=<s1,s2,...>   statuses GET /readyz answers in turn; the last one repeats
CRV_STANDIN_READYZ_LOG=<file>    append one JSON line per /readyz request: {status, token}
CRV_STANDIN_IGNORE_SIGTERM=1     ignore SIGTERM (otherwise SIGTERM ends the backend with status 0)
CRV_STANDIN_STDERR_LINES=<n>     write n numbered lines to standard error at start
CRV_STANDIN_FORK_HOLDER_MS=<n>   fork a process that keeps the output pipes open for n ms
CRV_STANDIN_REQUEST_LOG=<file>   append one JSON line per HTTP request received: {method, target}
CRV_STANDIN_WS_LOG=<file>        append one JSON line per close frame /api/ws/echo receives: {close: [code, reason]}
"""
import json
import os
import signal
import sys
import threading
import time

PREFIX = "CRV_STANDIN_"


def _int(name, default=None):
    value = os.environ.get(PREFIX + name)
    if value is None or value.strip() == "":
        return default
    return int(value)


def open_fds():
    """File descriptors open in this process, without the one listing them."""
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.readlink("/proc/self/fd/" + name)
        except OSError:
            continue
        fds.append(int(name))
    return sorted(fds)


def dump_environment(fds_at_start):
    path = os.environ.get(PREFIX + "ENV_DUMP")
    if not path:
        return
    blocked = sorted(int(s) for s in signal.pthread_sigmask(signal.SIG_BLOCK, []))
    ignored = sorted(int(s) for s in signal.valid_signals()
                     if s not in (signal.SIGKILL, signal.SIGSTOP) and signal.getsignal(s) == signal.SIG_IGN)
    record = {"pid": os.getpid(), "ppid": os.getppid(), "cwd": os.getcwd(), "argv": sys.argv,
              "env": dict(os.environ), "fds": fds_at_start, "blocked": blocked, "ignored": ignored}
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "w") as f:
        json.dump(record, f)
    os.replace(tmp, path)


class Readiness:
    """The scripted answers of GET /readyz."""

    def __init__(self):
        script = os.environ.get(PREFIX + "READYZ", "")
        self.script = [int(s) for s in script.split(",") if s.strip()] or [200]
        self.log = os.environ.get(PREFIX + "READYZ_LOG")
        self.count = 0
        self.lock = threading.Lock()

    def next_status(self, token):
        with self.lock:
            status = self.script[min(self.count, len(self.script) - 1)]
            self.count += 1
            if self.log:
                with open(self.log, "a") as f:
                    f.write(json.dumps({"status": status, "token": token}) + "\n")
        return status


READINESS = Readiness()


def _exit_later(ms, code):
    time.sleep(ms / 1000.0)
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)


def apply_start_behaviour():
    """Runs the start-up switches; called before the server binds."""
    lines = _int("STDERR_LINES", 0)
    for i in range(1, lines + 1):
        sys.stderr.write("stderr line %d\n" % i)
    sys.stderr.flush()

    holder_ms = _int("FORK_HOLDER_MS")
    if holder_ms is not None:
        if os.fork() == 0:
            # keeps the inherited stdout/stderr pipes open after the backend is gone
            time.sleep(holder_ms / 1000.0)
            os._exit(0)

    if os.environ.get(PREFIX + "IGNORE_SIGTERM", "") not in ("", "0"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)

    exit_after = _int("EXIT_AFTER_MS")
    if exit_after is not None:
        threading.Thread(target=_exit_later, args=(exit_after, _int("EXIT_CODE", 1)), daemon=True).start()
