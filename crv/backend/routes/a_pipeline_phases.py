"""Scripted agent runs for multi-agent pipeline phases.

A pipeline phase posts to /api/apps/agent/execute like a single agent task;
it is told apart by its session id "ses-<task>-swarm-<phase>" and its relative
session directory "storage/sessions/...". Such requests are answered here,
with the scenario chosen by the agent id; every other request on that path
goes on to the next route module that serves it.

Scenarios (agent id): ok (also any unknown id), flaky2 (500 twice per task,
agent and phase, then ok), failing (always 500), fail_agent (an "error"
event), slow (about 1.5 s), nodone (no "done"), array (done [1,2]),
null (done null), broken (the body breaks off).

CRV_STANDIN_AGENT_LOG=<file> gets one JSON line per phase request:
{method, target, headers: [[name, value], ...], body: raw body text}.
"""
import json
import os
import re
import threading
import time

from backend import standin

_LOCK = threading.Lock()
_ATTEMPTS = {}


@standin.on_reset
def _reset():
    with _LOCK:
        _ATTEMPTS.clear()

_PHASE_SESSION = re.compile(r"ses-.*-swarm-(\d+)")


def _is_phase(body):
    return (isinstance(body, dict)
            and isinstance(body.get("session_id"), str) and _PHASE_SESSION.fullmatch(body["session_id"])
            and isinstance(body.get("session_dir"), str) and body["session_dir"].startswith("storage/sessions/"))


def _next_route(request):
    """The first route of another module that serves this method and path."""
    import importlib
    import pkgutil
    from backend import routes
    for info in sorted(pkgutil.iter_modules(routes.__path__), key=lambda m: m.name):
        if info.name.startswith("_") or info.name == __name__.rsplit(".", 1)[-1]:
            continue
        module = importlib.import_module("backend.routes." + info.name)
        for method, pattern, handler in getattr(module, "ROUTES", []):
            if method in ("*", request.method) and re.fullmatch(pattern, request.path):
                request.match = re.fullmatch(pattern, request.path)
                return handler
    return None


def _attempt(body):
    key = (body.get("task_id"), body.get("agent_id"), body["session_id"])
    with _LOCK:
        _ATTEMPTS[key] = _ATTEMPTS.get(key, 0) + 1
        return _ATTEMPTS[key]


def _run(request, body):
    agent = body.get("agent_id")
    phase = int(_PHASE_SESSION.fullmatch(body["session_id"]).group(1))
    attempt = _attempt(body)
    if agent == "failing" or (agent == "flaky2" and attempt <= 2):
        return 500, {"detail": "scripted failure %d" % attempt}
    stream = request.start_sse()
    stream.event({"text": "working on phase %d" % phase}, event="token")
    if agent == "slow":
        time.sleep(1.5)
    if agent == "fail_agent":
        stream.event({"message": "boom"}, event="error")
    elif agent == "array":
        stream.event([1, 2], event="done")
    elif agent == "null":
        stream.event(None, event="done")
    elif agent == "broken":
        request.raw.wfile.write(b"10\r\nevent: token\n")
        request.raw.wfile.flush()
        request.raw.close_connection = True
        return None
    elif agent != "nodone":
        stream.event({"status": "completed", "agent_id": agent, "phase": phase, "attempt": attempt}, event="done")
    stream.end()
    return None


def execute(request):
    raw = request.body
    try:
        body = json.loads(raw or b"null")
    except ValueError:
        body = None
    if not _is_phase(body):
        handler = _next_route(request)
        if handler is None:
            return 404, {"detail": "Not Found"}
        return handler(request)
    log_request(request, raw)
    return _run(request, body)


def log_request(request, raw):
    path = os.environ.get("CRV_STANDIN_AGENT_LOG")
    if not path:
        return
    record = {"method": request.method, "target": request.target,
              "headers": [[k, v] for k, v in request.headers.items()], "body": raw.decode("utf-8", "replace")}
    with _LOCK:
        with open(path, "a") as f:
            f.write(json.dumps(record) + "\n")


ROUTES = [
    ("POST", r"/api/apps/agent/execute", execute),
]
