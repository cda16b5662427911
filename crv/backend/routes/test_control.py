"""Test controls (only under CRV_STANDIN_TEST_ROUTES=1; see backend/testkit.py).

GET  /api/_test/calls[?path=<path>]   -> {calls: [{seq, time, method, path, query, headers, body}, ...]}
                                         every request since the last reset, oldest first
POST /api/_test/script {path, method?, status?, body?, headers?, delay_ms?, hold?, count?} -> {ok: true}
POST /api/_test/release {hold}        -> {ok: true}: answers the requests held under that name
POST /api/_test/reset                 -> {ok: true}: empties the log and the scripts, resets module state
                                         (pulse fires, pipeline attempts) and reloads the fixture tables
"""
from backend import testkit, validate

TEST_ONLY = True


def calls(request):
    path = request.params.get("path", [None])[-1]
    return 200, {"calls": testkit.calls(path)}


def _optional_int(body, name, low):
    value = body.get(name)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or value < low:
        raise validate.unprocessable(["body", name], "Input should be an integer of at least %d" % low, "int_type")
    return value


def script(request):
    body = validate.json_body(request, required=("path",), types={"path": (str, "string")})
    if not body["path"].startswith("/api/") or body["path"].startswith(testkit.CONTROL_PREFIX):
        raise validate.unprocessable(["body", "path"], "Path should be an /api/ route outside /api/_test/",
                                     "value_error")
    entry = {"path": body["path"]}
    if body.get("method") is not None:
        if not isinstance(body["method"], str):
            raise validate.unprocessable(["body", "method"], "Input should be a valid string", "string_type")
        entry["method"] = body["method"].upper()
    status = _optional_int(body, "status", 100)
    if status is not None:
        if status > 599:
            raise validate.unprocessable(["body", "status"], "Input should be an HTTP status", "int_type")
        entry["status"] = status
    for name, low in (("delay_ms", 0), ("count", 1)):
        value = _optional_int(body, name, low)
        if value is not None:
            entry[name] = value
    if body.get("hold") is not None:
        if not isinstance(body["hold"], str) or not body["hold"]:
            raise validate.unprocessable(["body", "hold"], "Input should be a non-empty string", "string_type")
        entry["hold"] = body["hold"]
    if "body" in body:
        entry["body"] = body["body"]
    if body.get("headers") is not None:
        headers = body["headers"]
        if not isinstance(headers, dict) or not all(isinstance(v, str) for v in headers.values()):
            raise validate.unprocessable(["body", "headers"], "Input should be an object of texts", "dict_type")
        entry["headers"] = headers
    testkit.add_script(entry)
    return 200, {"ok": True}


def release(request):
    body = validate.json_body(request, required=("hold",), types={"hold": (str, "string")})
    testkit.release(body["hold"])
    return 200, {"ok": True}


def reset(request):
    testkit.reset()
    return 200, {"ok": True}


ROUTES = [
    ("GET", r"/api/_test/calls", calls),
    ("POST", r"/api/_test/script", script),
    ("POST", r"/api/_test/release", release),
    ("POST", r"/api/_test/reset", reset),
]
