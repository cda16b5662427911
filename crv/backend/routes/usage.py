"""Usage telemetry routes (no credentials: the interface sends batches without them).

GET  /api/usage/status          -> {enabled: true}   (tests script false, or a 404, through /api/_test/script)
POST /api/usage/batch {events}  -> {ok: true, accepted: <count>}
"""
from backend import validate


def status(request):
    return 200, {"enabled": True}


def batch(request):
    body = validate.json_body(request, required=("events",), types={"events": (list, "list")})
    return 200, {"ok": True, "accepted": len(body["events"])}


ROUTES = [
    ("GET", r"/api/usage/status", status),
    ("POST", r"/api/usage/batch", batch),
]
