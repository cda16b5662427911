"""Stored documents of the sample stores, as the page's document overlay and
previews fetch them.

GET /api/artifact/<stored name>?store=<store id>   the file's bytes with its content type; 404 when missing

No token is asked for: the page puts these addresses straight into frames and
images, which send none. Files come from <artifact root>/<store id>/<stored
name>, the artifact root being samples/artifacts of the source tree, or
CRV_STANDIN_ARTIFACTS when set. A stored name may hold "/" (a folder inside
the store's folder) but never reaches outside it.
"""
import mimetypes
import os
import urllib.parse

from backend import store as st

_HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ROOT = os.path.normpath(os.path.join(_HERE, "..", "..", "..", "samples", "artifacts"))

NOT_FOUND = (404, {"detail": "Artifact not found"})


def artifact_root():
    return os.environ.get("CRV_STANDIN_ARTIFACTS") or DEFAULT_ROOT


def artifact_path(store_id, stored_name):
    """The file a stored name names inside the store's folder, or None when it would leave it."""
    if not st.valid_store_id(store_id) or not stored_name or "\x00" in stored_name:
        return None
    if stored_name.startswith("/") or "\\" in stored_name:
        return None
    parts = stored_name.split("/")
    if any(p in ("", ".", "..") for p in parts):
        return None
    folder = os.path.realpath(os.path.join(artifact_root(), store_id))
    path = os.path.realpath(os.path.join(folder, *parts))
    # realpath also follows links, so a link inside the folder cannot lead out of it.
    if os.path.commonpath([folder, path]) != folder or path == folder:
        return None
    return path if os.path.isfile(path) else None


def artifact(request):
    name = urllib.parse.unquote(request.match.group(1))
    store_id = (request.params.get("store") or [""])[-1].strip() or "default"
    path = artifact_path(store_id, name)
    if path is None:
        return NOT_FOUND
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return NOT_FOUND
    content_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
    if content_type.startswith("text/"):
        content_type += "; charset=utf-8"
    return 200, data, [("Content-Type", content_type), ("X-Content-Type-Options", "nosniff"),
                       ("Cache-Control", "no-cache")]


ROUTES = [
    ("GET", r"/api/artifact/(.+)", artifact),
]
