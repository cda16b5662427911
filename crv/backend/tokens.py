"""HS256 bearer tokens signed with the JWT_SECRET the daemon hands its backend."""
import base64
import hashlib
import hmac
import json
import os
import time

LIFETIME_S = 8 * 3600


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _secret():
    secret = os.environ.get("JWT_SECRET", "")
    if not secret:
        raise RuntimeError("JWT_SECRET is not set")
    return secret.encode("utf-8")


def issue(subject, now=None):
    now = int(time.time() if now is None else now)
    header = _b64(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
    claims = _b64(json.dumps({"sub": subject, "iat": now, "exp": now + LIFETIME_S}, separators=(",", ":")).encode())
    signing_input = ("%s.%s" % (header, claims)).encode("ascii")
    signature = _b64(hmac.new(_secret(), signing_input, hashlib.sha256).digest())
    return "%s.%s" % (signing_input.decode("ascii"), signature)


def verify(token, now=None):
    """The token's subject when it is a well-formed, unexpired HS256 token signed with JWT_SECRET; else None."""
    try:
        header_part, claims_part, signature_part = token.split(".")
        header = json.loads(_unb64(header_part))
        if not isinstance(header, dict) or header.get("alg") != "HS256":
            return None
        expected = hmac.new(_secret(), ("%s.%s" % (header_part, claims_part)).encode("ascii"), hashlib.sha256).digest()
        if not hmac.compare_digest(expected, _unb64(signature_part)):
            return None
        claims = json.loads(_unb64(claims_part))
    except (ValueError, TypeError, RuntimeError, UnicodeError):
        return None
    if not isinstance(claims, dict) or not isinstance(claims.get("sub"), str) or not claims["sub"]:
        return None
    exp = claims.get("exp")
    if not isinstance(exp, (int, float)) or isinstance(exp, bool) or exp <= (time.time() if now is None else now):
        return None
    return claims["sub"]
