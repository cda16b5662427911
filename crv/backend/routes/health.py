"""Readiness route the daemon probes."""
from backend import standin


def readyz(request):
    status = standin.READINESS.next_status(request.headers.get("x-corvane-service-token"))
    if 200 <= status < 300:
        return status, {"ok": True, "status": "ready"}
    return status, {"ok": False, "status": "starting"}


ROUTES = [
    ("GET", r"/readyz", readyz),
]
