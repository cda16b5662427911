"""The stand-in's test controls, active only under CRV_STANDIN_TEST_ROUTES=1.

Every request outside /api/_test/ is written to the call log as it arrives
(method, path, query, headers, body), and may be answered by a script instead
of its route. The routes in backend/routes/test_control.py read the log, add
scripts and reset both (with the modules' own state, see standin.on_reset).

A script: {path, method?, status?, body?, headers?, delay_ms?, hold?, count?}.
It matches the exact path (no query) and, when given, the method. The first
matching script with uses left applies: it waits delay_ms, and with hold (a
name) until that hold is released (POST /api/_test/release, or a reset; at
most HOLD_LIMIT_S, so a test that forgets it never hangs the stand-in), then
answers status
with body (default {} for 2xx, else {"detail": <reason>}); without a status
the route answers after the wait; 204 and 304 answers carry no body. count
(default: unlimited) is the number of requests it applies to.
"""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler

from backend import standin

ENABLED = standin.test_routes_enabled()
CONTROL_PREFIX = "/api/_test/"
LOG_LIMIT = 5000
BODY_LIMIT = 1 << 20  # larger bodies stay streamed and are logged without their content

_lock = threading.Lock()
_calls = []
_seq = [0]
_scripts = []
HOLD_LIMIT_S = 120
_holds = {}  # name -> threading.Event, set once released


def _hold(name):
    with _lock:
        return _holds.setdefault(name, threading.Event())


def release(name):
    """Lets every request held under `name` go on, and any that comes later pass at once."""
    _hold(name).set()


def _body_value(data):
    if not data:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return {"__bytes": len(data)}
    try:
        return json.loads(text)
    except ValueError:
        return text


def _prefetch(request):
    headers = request.headers
    if headers.get("Upgrade"):
        return True  # a WebSocket handshake: no body, and the socket must stay unread
    if "chunked" in (headers.get("Transfer-Encoding") or "").lower():
        return False
    try:
        length = int(headers.get("Content-Length") or 0)
    except ValueError:
        return False
    if length > BODY_LIMIT:
        return False
    request._body = b"".join(request.iter_body())
    request._body_started = False  # the route still gets to read it
    return True


def record_and_script(request):
    """Logs the request; answers it from a script when one applies (True), else leaves it to its route."""
    body_kept = _prefetch(request)
    entry = {
        "method": request.method,
        "path": request.path,
        "query": request.query,
        "headers": {k.lower(): v for k, v in request.headers.items()},
        "body": _body_value(request._body) if body_kept else {"__streamed": True},
        "time": time.time(),
    }
    with _lock:
        _seq[0] += 1
        entry["seq"] = _seq[0]
        _calls.append(entry)
        del _calls[:-LOG_LIMIT]
        script = None
        for candidate in _scripts:
            if candidate["path"] == request.path and candidate.get("method") in (None, request.method):
                script = candidate
                break
        if script is not None and script.get("count") is not None:
            script["count"] -= 1
            if script["count"] <= 0:
                _scripts.remove(script)
    if script is None:
        return False
    if script.get("delay_ms"):
        time.sleep(script["delay_ms"] / 1000.0)
    if script.get("hold"):
        _hold(script["hold"]).wait(HOLD_LIMIT_S)
    if script.get("status") is None:
        return False
    status = script["status"]
    body = script.get("body")
    if status in (204, 304) or status < 200:
        body = None  # answers that carry no body
    elif "body" not in script:
        reason = BaseHTTPRequestHandler.responses.get(status, ("Error",))[0]
        body = {} if 200 <= status < 300 else {"detail": reason}
    request.respond(status, body, [(k, v) for k, v in (script.get("headers") or {}).items()])
    return True


def calls(path=None):
    with _lock:
        return [dict(c) for c in _calls if path is None or c["path"] == path]


def add_script(script):
    with _lock:
        _scripts.append(dict(script))


def reset():
    with _lock:
        _calls.clear()
        _scripts.clear()
        holds = list(_holds.values())
        _holds.clear()
    for held in holds:
        held.set()
    standin.run_reset_hooks()
