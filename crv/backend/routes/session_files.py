"""Output files of agent sessions, as the session-files panel and the file
preview read them.

GET /api/apps/workflows/<task>/files[?run=<run>]
    {deliverables: [{name, ext, size, modified_at}], artifacts: [...], run_name}
GET /api/apps/workflows/<task>/files/<deliverables|artifacts>/<name>[?run=][&download=1]
    the file's bytes with its content type (an attachment under download=1); 404 when missing

The task id and file name arrive percent-encoded as one path segment each.
Files come from <root>/<task>/<kind>/, the root being CRV_STANDIN_SESSION_FILES
or the bundled fixtures; a task without a folder of its own gets the shared
"_shared" folder, except ids starting "missing", which answer 404 like an
unknown session. No token is asked for: previews put these addresses into
frames and images, which send none.
"""
import datetime
import mimetypes
import os
import urllib.parse

_HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ROOT = os.path.normpath(os.path.join(_HERE, "..", "fixtures", "session_files"))
KINDS = ("deliverables", "artifacts")
SHARED = "_shared"
NOT_FOUND = (404, {"detail": "Session not found"})
FILE_NOT_FOUND = (404, {"detail": "File not found"})


def files_root():
    return os.environ.get("CRV_STANDIN_SESSION_FILES") or DEFAULT_ROOT


def _plain_name(name):
    return bool(name) and name not in (".", "..") and "/" not in name and "\\" not in name and "\x00" not in name


def session_folder(task):
    """The folder holding a session's files, or None for an unknown session."""
    if not task or task.startswith("missing"):
        return None
    root = os.path.realpath(files_root())
    if _plain_name(task) and not task.startswith("_"):
        own = os.path.join(root, task)
        if os.path.isdir(own):
            return own
    shared = os.path.join(root, SHARED)
    return shared if os.path.isdir(shared) else None


def _entry(folder, name):
    path = os.path.join(folder, name)
    st = os.stat(path)
    dot = name.rfind(".")
    return {
        "name": name,
        "ext": name[dot + 1:].lower() if dot > 0 else "",
        "size": st.st_size,
        "modified_at": datetime.datetime.fromtimestamp(st.st_mtime, datetime.timezone.utc).isoformat(),
    }


def _run_name(request):
    return (request.params.get("run") or [""])[-1] or "run-1"


def listing(request):
    folder = session_folder(urllib.parse.unquote(request.match.group("task")))
    if folder is None:
        return NOT_FOUND
    out = {"run_name": _run_name(request)}
    for kind in KINDS:
        kind_dir = os.path.join(folder, kind)
        names = sorted(os.listdir(kind_dir)) if os.path.isdir(kind_dir) else []
        out[kind] = [_entry(kind_dir, n) for n in names if os.path.isfile(os.path.join(kind_dir, n))]
    return 200, out


def file_bytes(request):
    folder = session_folder(urllib.parse.unquote(request.match.group("task")))
    name = urllib.parse.unquote(request.match.group("name"))
    if folder is None or not _plain_name(name):
        return FILE_NOT_FOUND
    kind_dir = os.path.join(folder, request.match.group("kind"))
    path = os.path.realpath(os.path.join(kind_dir, name))
    if os.path.dirname(path) != os.path.realpath(kind_dir) or not os.path.isfile(path):
        return FILE_NOT_FOUND
    with open(path, "rb") as f:
        data = f.read()
    content_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
    if content_type.startswith("text/"):
        content_type += "; charset=utf-8"
    headers = [("Content-Type", content_type), ("X-Content-Type-Options", "nosniff"), ("Cache-Control", "no-cache")]
    if (request.params.get("download") or [""])[-1] == "1":
        quoted = urllib.parse.quote(name, safe="")
        headers.append(("Content-Disposition", "attachment; filename*=UTF-8''%s" % quoted))
    return 200, data, headers


ROUTES = [
    ("GET", r"/api/apps/workflows/(?P<task>[^/]+)/files", listing),
    ("GET", r"/api/apps/workflows/(?P<task>[^/]+)/files/(?P<kind>deliverables|artifacts)/(?P<name>[^/]+)", file_bytes),
]
