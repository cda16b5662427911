"""Sign-in. Accounts are the fixture table fixtures/staff.json and the User instances of store "auth"
that onboarding created (username in hasUsername or username, a salted PBKDF2 hash in hasPasswordHash).

POST /api/auth/login {staffId, password} -> {access_token, token_type, staff_id}
                                             (HS256 signed with JWT_SECRET, claims sub, iat, exp)
GET  /api/auth/me  (Authorization: Bearer <token>) -> {staff_id}
"""
import hashlib
import hmac
import secrets

from backend import fixtures, tokens, validate
from backend import store as st
from backend.app import HTTPError

USERNAME_FIELDS = ("hasUsername", "username")
PASSWORD_FIELDS = ("hasPasswordHash", "hasPassword", "password")
_SCHEME = "pbkdf2_sha256"
_ITERATIONS = 100000


def _account(staff_id):
    for entry in fixtures.table("staff")["staff"]:
        if entry["staff_id"] == staff_id:
            return entry
    return None


def _first(rec, names):
    for name in names:
        leaf = rec.leaves.get(name)
        if leaf and leaf["values"]:
            return leaf["values"][0]
    return None


def created_user(username):
    """The live User instance of store "auth" whose username is `username`, or None."""
    for rec in st.STORES.get("auth").live():
        if rec.instance_type == "User" and username and _first(rec, USERNAME_FIELDS) == username:
            return rec
    return None


def has_user():
    return any(rec.instance_type == "User" for rec in st.STORES.get("auth").live())


def hash_password(password):
    """A password as stored: never the text, only "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>"."""
    salt = secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, _ITERATIONS)
    return "%s$%d$%s$%s" % (_SCHEME, _ITERATIONS, salt.hex(), digest.hex())


def _stored_hash_matches(stored, password):
    try:
        scheme, iterations, salt, expected = stored.split("$")
        if scheme != _SCHEME or not 1 <= int(iterations) <= 10_000_000:
            return False
        digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), int(iterations))
    except ValueError:
        return False
    return hmac.compare_digest(digest.hex(), expected)


def _password_matches(entry, password):
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(entry["salt"]),
                                 int(entry["iterations"]))
    return hmac.compare_digest(digest.hex(), entry["pbkdf2_sha256"])


def is_fixture_account(staff_id):
    return _account(staff_id) is not None


def _known(staff_id):
    return _account(staff_id) is not None or created_user(staff_id) is not None


def login(request):
    body = validate.json_body(request, required=("staffId", "password"),
                              types={"staffId": (str, "string"), "password": (str, "string")})
    staff_id = body["staffId"].strip()
    entry = _account(staff_id)
    if entry is not None:
        ok = _password_matches(entry, body["password"])
    else:
        user = created_user(staff_id)
        stored = _first(user, PASSWORD_FIELDS) if user is not None else None
        ok = stored is not None and _stored_hash_matches(stored, body["password"])
    if not ok:
        return 401, {"detail": "Invalid credentials"}
    try:
        token = tokens.issue(staff_id)
    except RuntimeError as err:  # started without the daemon, which always hands over a secret
        return 503, {"detail": "Sign-in is unavailable: %s" % err}
    return 200, {"access_token": token, "token_type": "bearer", "staff_id": staff_id}


def require_staff(request):
    """The signed-in staff id of a request with a valid bearer token; 401 otherwise."""
    header = request.headers.get("Authorization") or ""
    scheme, _, token = header.partition(" ")
    if scheme.lower() != "bearer" or not token.strip():
        raise HTTPError(401, {"detail": "Not authenticated"})
    subject = tokens.verify(token.strip())
    if subject is None or not _known(subject):
        raise HTTPError(401, {"detail": "Not authenticated"})
    return subject


def me(request):
    return 200, {"staff_id": require_staff(request)}


ROUTES = [
    ("POST", r"/api/auth/login", login),
    ("GET", r"/api/auth/me", me),
]
