"""What the interface asks while it starts and signs in.

GET  /api/startup-progress            -> {pct, label}: the start-up steps, one per second since the
                                         backend started, the last one repeating
GET  /api/auth/onboarding-status      -> {has_user}: whether store "auth" holds a User instance
POST /api/auth/refresh (Authorization: Bearer <token>) -> {access_token, token_type}: a new token
                                         for the same staff id with a later exp; 401 without a valid token
Other answers (slow, failing, without a field) are scripted through POST /api/_test/script.
"""
import time

from backend import store as st
from backend import tokens
from backend.routes.auth import require_staff

_STARTED = time.monotonic()

STEPS = (
    (10, "Loading configuration"),
    (35, "Opening stores"),
    (60, "Loading ontology"),
    (85, "Starting services"),
    (100, "Ready"),
)


def startup_progress(request):
    index = min(int(time.monotonic() - _STARTED), len(STEPS) - 1)
    pct, label = STEPS[index]
    return 200, {"pct": pct, "label": label}


def onboarding_status(request):
    has_user = any(rec.instance_type == "User" for rec in st.STORES.get("auth").live())
    return 200, {"has_user": has_user}


def refresh(request):
    staff = require_staff(request)
    try:
        token = tokens.issue(staff)
    except RuntimeError as err:
        return 503, {"detail": "Sign-in is unavailable: %s" % err}
    return 200, {"access_token": token, "token_type": "bearer"}


ROUTES = [
    ("GET", r"/api/startup-progress", startup_progress),
    ("GET", r"/api/auth/onboarding-status", onboarding_status),
    ("POST", r"/api/auth/refresh", refresh),
]
