"""The Files view's artifact vault, from fixtures/vault.json (one scenario for every store).

GET /api/apps/vault/documents[?limit=<1..5000>]                  {items}: rows of documents instances refer to
GET /api/apps/vault/orphans                                       {ok, store, total, items}: files no instance refers to
GET /api/apps/vault/documents/by-instance/<type>/<id>/v/<n>       {items}: that version's rows (document d1 has
                                                                  versions 1, 2 and 4; any other asked version is empty)
GET /api/apps/vault/artifact/<stored name>?store=<id>[&download=1]   the file, as an attachment with download=1

Listings want a bearer token; the file route does not (the page opens it in a window or the
system, which send none) and serves only files inside the store's folder, like /api/artifact.
"""
import os
import urllib.parse

from backend import fixtures, validate
from backend.routes import artifacts
from backend.routes.auth import require_staff


def _store(request):
    return (request.headers.get("X-Zentha-Store") or "").strip() or "default"


def documents(request):
    require_staff(request)
    limit = validate.int_param(request, "limit", 5000, 1, 5000)
    return 200, {"items": fixtures.table("vault")["documents"][:limit]}


def orphans(request):
    require_staff(request)
    items = fixtures.table("vault")["orphans"]
    return 200, {"ok": True, "store": _store(request), "total": len(items), "items": items}


def by_instance_version(request):
    require_staff(request)
    type_name, instance_id, version = (urllib.parse.unquote(g) for g in request.match.groups())
    versions = fixtures.table("vault")["versions"].get("%s/%s" % (type_name, instance_id), {})
    return 200, {"items": versions.get(version, [])}


def download(request):
    answer = artifacts.artifact(request)
    if answer[0] != 200 or (request.params.get("download") or [""])[-1] not in ("1", "true"):
        return answer
    status, data, headers = answer
    filename = os.path.basename(urllib.parse.unquote(request.match.group(1))).replace('"', "")
    return status, data, headers + [("Content-Disposition", 'attachment; filename="%s"' % filename)]


ROUTES = [
    ("GET", r"/api/apps/vault/documents", documents),
    ("GET", r"/api/apps/vault/orphans", orphans),
    ("GET", r"/api/apps/vault/documents/by-instance/([^/]+)/([^/]+)/v/([^/]+)", by_instance_version),
    ("GET", r"/api/apps/vault/artifact/(.+)", download),
]
