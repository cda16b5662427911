"""The backend's cron triggers, as the daemon's pulse scheduler reaches them.

GET  /api/pulse/triggers                                 -> {"triggers": [...]}
POST /api/pulse/triggers/CronTrigger/<trigger_id>/test   -> runs the trigger once (here: records the call)

Test-only switches (environment):
CRV_STANDIN_PULSE_TRIGGERS=<file>        body of the list answer, read afresh at every request and sent
                                         as it is (a test may rewrite it between polls, or make it
                                         malformed); unset: {"triggers":[]}
CRV_STANDIN_PULSE_LIST_STATUS=<status>   status of the list answer (default 200)
CRV_STANDIN_PULSE_FIRE_STATUS=<s1,...>   statuses of the fire answers in turn; the last repeats (default 200)
CRV_STANDIN_PULSE_FIRE_DELAY_MS=<n>      wait n ms before answering a fire
CRV_STANDIN_PULSE_LOG=<file>             append one JSON line per request:
                                         {kind: "list"|"fire", method, target, trigger_id, token,
                                          content_type, body, time}
"""
import json
import os
import threading
import time
from urllib.parse import unquote

from backend import standin

PREFIX = "CRV_STANDIN_PULSE_"
_lock = threading.Lock()
_fires = [0]


@standin.on_reset
def _reset():
    with _lock:
        _fires[0] = 0


def _env(name, default=None):
    value = os.environ.get(PREFIX + name)
    return default if value is None or value.strip() == "" else value.strip()


def _record(request, kind, trigger_id=None, body=None):
    path = _env("LOG")
    if not path:
        return
    entry = {"kind": kind, "method": request.method, "target": request.target, "trigger_id": trigger_id,
             "token": request.headers.get("x-corvane-service-token"),
             "content_type": request.headers.get("content-type"), "body": body, "time": time.time()}
    with _lock:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def list_triggers(request):
    _record(request, "list")
    status = int(_env("LIST_STATUS", "200"))
    source = _env("TRIGGERS")
    if source is None:
        return status, {"triggers": []}
    with open(source, "rb") as f:
        body = f.read()
    return status, body, [("Content-Type", "application/json")]


def fire(request):
    trigger_id = unquote(request.match.group(1))
    body = request.body.decode("utf-8", "replace")
    with _lock:
        count = _fires[0]
        _fires[0] += 1
    _record(request, "fire", trigger_id, body)
    delay = int(_env("FIRE_DELAY_MS", "0"))
    if delay:
        time.sleep(delay / 1000.0)
    statuses = [int(s) for s in _env("FIRE_STATUS", "200").split(",") if s.strip()] or [200]
    status = statuses[min(count, len(statuses) - 1)]
    if status >= 400:
        return status, {"detail": "trigger run failed"}
    return status, {"ok": True, "trigger_id": trigger_id}


ROUTES = [
    ("GET", r"/api/pulse/triggers", list_triggers),
    ("POST", r"/api/pulse/triggers/CronTrigger/([^/]*)/test", fire),
]
