"""Sign-in. Accounts come from the fixture table fixtures/staff.json.

POST /api/auth/login {staffId, password} -> {access_token, token_type, staff_id}
                                             (HS256 signed with JWT_SECRET, claims sub, iat, exp)
GET  /api/auth/me  (Authorization: Bearer <token>) -> {staff_id}
"""
import hashlib
import hmac

from backend import fixtures, tokens, validate
from backend.app import HTTPError


def _account(staff_id):
    for entry in fixtures.table("staff")["staff"]:
        if entry["staff_id"] == staff_id:
            return entry
    return None


def _password_matches(entry, password):
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(entry["salt"]),
                                 int(entry["iterations"]))
    return hmac.compare_digest(digest.hex(), entry["pbkdf2_sha256"])


def login(request):
    body = validate.json_body(request, required=("staffId", "password"),
                              types={"staffId": (str, "string"), "password": (str, "string")})
    entry = _account(body["staffId"].strip())
    if entry is None or not _password_matches(entry, body["password"]):
        return 401, {"detail": "Invalid credentials"}
    try:
        token = tokens.issue(entry["staff_id"])
    except RuntimeError as err:  # started without the daemon, which always hands over a secret
        return 503, {"detail": "Sign-in is unavailable: %s" % err}
    return 200, {"access_token": token, "token_type": "bearer", "staff_id": entry["staff_id"]}


def require_staff(request):
    """The signed-in staff id of a request with a valid bearer token; 401 otherwise."""
    header = request.headers.get("Authorization") or ""
    scheme, _, token = header.partition(" ")
    if scheme.lower() != "bearer" or not token.strip():
        raise HTTPError(401, {"detail": "Not authenticated"})
    subject = tokens.verify(token.strip())
    if subject is None or _account(subject) is None:
        raise HTTPError(401, {"detail": "Not authenticated"})
    return subject


def me(request):
    return 200, {"staff_id": require_staff(request)}


ROUTES = [
    ("POST", r"/api/auth/login", login),
    ("GET", r"/api/auth/me", me),
]
