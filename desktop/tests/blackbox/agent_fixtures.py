"""Stand-in backend and daemon fixtures for the agent black-box tests."""
import functools
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import SOURCE, Dirs, Harness, wait_until

BACKEND_DIR = os.path.join(SOURCE, "crv")
DAEMON_HARNESS = os.path.join(SOURCE, "corvaned", "tests", "blackbox")

# Every event of the desktop's relay table, in the order the stand-in's "ok" run sends them
# (session_meta first), with the interface's names.
RELAYED = [
    ("session_meta", "agent:session_meta"), ("token", "agent:token"), ("token_reset", "agent:token_reset"),
    ("injection", "agent:injection"), ("human_injection", "agent:human_injection"),
    ("turn_started", "agent:turn_started"), ("turn_complete", "agent:turn_complete"),
    ("round_complete", "agent:round"), ("synthesis_started", "agent:synthesis_started"),
    ("transcript_summarized", "agent:transcript_summarized"), ("tool_call_start", "agent:tool_start"),
    ("tool_call_args_delta", "agent:tool_args_delta"), ("tool_call_progress", "agent:tool_progress"),
    ("tool_call_result", "agent:tool_result"), ("approval_requested", "agent:approval_requested"),
    ("user_input_requested", "agent:user_input_requested"), ("delegation_start", "agent:delegation_start"),
    ("delegation_token", "agent:delegation_token"), ("delegation_round", "agent:delegation_round"),
    ("delegation_end", "agent:delegation_end"), ("delegation_tool_start", "agent:delegation_tool_start"),
    ("delegation_tool_result", "agent:delegation_tool_result"),
    ("delegation_approval_requested", "agent:delegation_approval_requested"),
    ("round_table_started", "agent:round_table_started"), ("round_table_paused", "agent:round_table_paused"),
    ("moderator_decision", "agent:moderator_decision"), ("participants_changed", "agent:participants_changed"),
    ("error", "agent:error"),
]


def free_port():
    return load_daemon_harness().free_port()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Backend:
    """The stand-in backend as a real child process on a free loopback port."""

    def __init__(self, log_path):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("CRV_STANDIN_", "CORVANE"))}
        env.update({"PORT": str(self.port), "BIND_ADDRESS": "127.0.0.1", "CRV_STANDIN_AGENT_LOG": log_path})
        self.proc = subprocess.Popen([sys.executable, "-m", "backend.main"], cwd=BACKEND_DIR, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        if not wait_until(lambda: accepts(self.port) or self.proc.poll() is not None, 30):
            raise AssertionError("stand-in backend did not start")
        if self.proc.poll() is not None:
            raise AssertionError("stand-in backend exited with %s" % self.proc.returncode)
        self.base = "http://127.0.0.1:%d" % self.port

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@functools.cache
def load_daemon_harness():
    """The daemon's own black-box helper (its module name clashes with ours)."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("daemon_harness", os.path.join(DAEMON_HARNESS, "harness.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class RealDaemon:
    """The real corvaned with the stand-in backend as its child."""

    def __init__(self, log_path):
        daemon_harness = load_daemon_harness()
        self.daemon = daemon_harness.Daemon(env={"CRV_STANDIN_AGENT_LOG": log_path, "CORVANED_PULSE_SCHEDULER": "0"},
                                            autostart=False)
        self.daemon.start()
        self.daemon.wait_listening()
        self.base = self.daemon.url()
        # The pass-through answers outside 2xx until the backend is up.
        import urllib.request

        def ready():
            try:
                with urllib.request.urlopen(self.base + "/readyz", timeout=2) as r:
                    return 200 <= r.status < 300
            except Exception:
                return False
        if not wait_until(ready, 60, 0.1):
            raise AssertionError("corvaned never became ready:\n" + self.daemon.dump())

    def close(self):
        if self.daemon.proc is not None and self.daemon.proc.poll() is not None:
            sys.stderr.write("corvaned ended early with %s:\n%s\n" % (self.daemon.proc.returncode, self.daemon.dump()))
        self.daemon.close()


class AgentWorld:
    """A harness whose agent commands reach `server` (Backend or RealDaemon) through INTERNAL_API_BASE_URL."""

    def __init__(self, through_daemon):
        self.dirs = Dirs()
        self.log_path = self.dirs.path("agent-log.jsonl")
        open(self.log_path, "w").close()
        self.server = RealDaemon(self.log_path) if through_daemon else Backend(self.log_path)
        self.h = Harness(self.dirs, ["--api-base-wait-ms", "200"], env={"INTERNAL_API_BASE_URL": self.server.base})
        self.h.ok("__setup")  # no daemon beside the harness: resolution fails and the env base is used
        self.storage = os.path.join(self.dirs.ald, "storage")

    def close(self):
        self.h.close()
        self.server.close()
        self.dirs.cleanup()

    # -- request log of the stand-in ------------------------------------
    def requests(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def requests_for(self, task_id):
        out = []
        for r in self.requests():
            try:
                body = json.loads(r["body"]) if r["body"] else None
            except ValueError:
                body = None
            if (isinstance(body, dict) and body.get("task_id") == task_id) or task_id in r["target"]:
                out.append(r)
        return out

    # -- events ------------------------------------------------------------
    def mark(self):
        with self.h.cond:
            return len(self.h.events)

    def events_since(self, mark):
        """(name, payload) of every event after `mark`; a run's events all precede its answer."""
        with self.h.cond:
            return [(e["event"], e["payload"]) for e in self.h.events[mark:]]

    def wait_event(self, mark, name, limit=30.0):
        def found():
            hits = [p for n, p in self.events_since(mark) if n == name]
            return hits[0] if hits else None
        hit = wait_until(found, limit, 0.005)
        if hit is None:
            raise AssertionError("no %s; events: %s" % (name, self.events_since(mark)))
        return hit


def header(record, name):
    for k, v in record["headers"]:
        if k.lower() == name.lower():
            return v
    return None
