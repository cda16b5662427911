"""Drives corvane-os-harness over JSON lines for the black-box tests."""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HARNESS = os.environ.get("DESKTOP_HARNESS", "")
SOURCE = os.environ.get("CRV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))
FAKES = os.path.join(SOURCE, "desktop", "tests", "fakes")
PYTHON = sys.executable


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie left for its parent counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


RESOLVER_THREAD = "crv-resolver"  # the connection resolver's thread, named by the program


def threads_named(pid, name):
    """The ids of `pid`'s threads called `name` (a thread's name is its comm)."""
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().rstrip("\n") == name:
                    found.append(tid)
        except OSError:
            pass  # ended meanwhile
    return found


def wait_until(pred, limit=30.0, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Dirs:
    """A temporary app-local-data, resource and executable directory."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="desktop-bb-")
        self.ald = os.path.join(self.root, "ald")
        self.res = os.path.join(self.root, "res")
        self.exe = os.path.join(self.root, "exe")
        self.home = os.path.join(self.root, "home")
        for d in (self.ald, self.res, self.exe, self.home):
            os.makedirs(d)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, rel, text):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)
        return p

    def wrap(self, script, name):
        """An executable that runs one of the fakes with this interpreter (no
        interpreter lookup through PATH, which may go through slow shims)."""
        p = self.path(name)
        with open(p, "w") as f:
            f.write(f"#!/bin/sh\nexec {PYTHON} {FAKES}/{script} \"$@\"\n")
        os.chmod(p, 0o755)
        return p

    def install_fake_daemon(self):
        """A fake daemon as exe/corvaned that dumps its environment to dump.json."""
        p = os.path.join(self.exe, "corvaned")
        with open(p, "w") as f:
            f.write(f"#!/bin/sh\nexec {PYTHON} {FAKES}/fake_daemon.py \"$@\"\n")
        os.chmod(p, 0o755)
        return p

    def fake_launchctl(self):
        state = self.path("launchctl")
        os.makedirs(state, exist_ok=True)
        p = self.path("launchctl.sh")
        with open(p, "w") as f:
            f.write(f"#!/bin/sh\nexec {PYTHON} {FAKES}/fake_launchctl.py {state} \"$@\"\n")
        os.chmod(p, 0o755)
        return p, state

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Harness:
    def __init__(self, dirs, extra_args=(), env=None):
        self.dirs = dirs
        base = {k: v for k, v in os.environ.items()
                if k not in ("CORVANED_API_BASE", "INTERNAL_API_BASE_URL", "CORVANE_BACKEND_PORT", "PORT",
                             "CORVANE_ENV_FILE", "ONTOLOGY_PATH")}
        base["HOME"] = dirs.home
        base["FAKE_DAEMON_DUMP"] = dirs.path("dump.json")
        if env:
            base.update(env)
        args = [HARNESS, "--ald", dirs.ald, "--res", dirs.res, "--exe-dir", dirs.exe, *extra_args]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=base)
        self.answers = {}
        self.events = []
        self.cond = threading.Condition()
        self.stderr_lines = []
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self.cond:
                if "event" in msg:
                    self.events.append(msg)
                else:
                    self.answers[msg["id"]] = msg
                self.cond.notify_all()

    def _read_err(self):
        for line in self.proc.stderr:
            with self.cond:
                self.stderr_lines.append(line)
                self.cond.notify_all()

    def send(self, cmd, args=None, args_text=None, **extra):
        self.next_id += 1
        msg = {"id": self.next_id, "cmd": cmd, **extra}
        if args is not None:
            msg["args"] = args
        if args_text is not None:
            msg["args_text"] = args_text
        self.proc.stdin.write(json.dumps(msg) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def wait(self, ident, limit=60.0):
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.answers or self.proc.poll() is not None, limit):
                raise AssertionError(f"no answer to {ident}")
            if ident not in self.answers:
                raise AssertionError(f"harness ended before answering {ident}")
            return self.answers.pop(ident)

    def call(self, cmd, args=None, limit=60.0, **kw):
        return self.wait(self.send(cmd, args, **kw), limit)

    def ok(self, cmd, args=None, **kw):
        answer = self.call(cmd, args, **kw)
        if "ok" not in answer:
            raise AssertionError(f"{cmd}: {answer}")
        return answer["ok"]

    def stderr_text(self):
        with self.cond:
            return "".join(self.stderr_lines)

    def close(self, limit=30.0):
        if self.proc.poll() is not None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(limit)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except Exception:
                pass
        return self.proc.returncode
