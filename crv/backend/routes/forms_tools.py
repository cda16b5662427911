"""What the instance form's editors ask beyond the store: the tools and tool
bundles an agent may be given, and renaming an uploaded file.

GET  /api/apps/assistant/tools          [{name, kind, server, description, tools}]
GET  /api/apps/assistant/tool-bundles   {bundles: [{token, label, description, members}]}
POST /api/artifact/rename {old_name, new_name}   {stored_name}; 404 for an unknown file,
                                        422 for names that are no plain file names

Renaming stays inside the uploads folder: both names are plain names (no
folders, no leading dot), and the new stored name keeps the old extension and
gets a fresh suffix, so no existing upload is overwritten.
"""
import os
import re
import uuid

from backend import validate
from backend.app import HTTPError
from backend.routes.auth import require_staff
from backend.routes.uploads import uploads_folder

TOOLS = [
    {"name": "web_search", "kind": "builtin", "server": "", "description": "Search the web", "tools": []},
    {"name": "fetch_url", "kind": "builtin", "server": "", "description": "Read a web page", "tools": []},
    {"name": "read_file", "kind": "builtin", "server": "", "description": "Read a stored file", "tools": []},
    {"name": "github", "kind": "mcp", "server": "GitHub", "description": "Issues, pull requests and code",
     "tools": ["list_issues", "create_issue", "search_code"]},
    {"name": "calendar", "kind": "mcp", "server": "Team Calendar", "description": "Meetings and rooms",
     "tools": ["list_events", "book_room"]},
]

BUNDLES = [
    {"token": "bundle:research", "label": "Research", "description": "Find and read sources on the web",
     "members": ["web_search", "fetch_url"]},
    {"token": "bundle:files", "label": "Files", "description": "Work with stored files", "members": ["read_file"]},
]

_PLAIN = re.compile(r"[^/\\\x00]+")
_SAFE = re.compile(r"[^A-Za-z0-9 ._-]+")


def tools(request):
    require_staff(request)
    return 200, TOOLS


def tool_bundles(request):
    require_staff(request)
    return 200, {"bundles": BUNDLES}


def _plain_name(body, key):
    name = body.get(key)
    if not isinstance(name, str) or not name.strip():
        raise validate.unprocessable(["body", key], "Field required", "missing")
    name = name.strip()
    if not _PLAIN.fullmatch(name) or name.startswith(".") or name in ("..", "."):
        raise validate.unprocessable(["body", key], "Not a plain file name", "value_error")
    return name


def rename(request):
    require_staff(request)
    body = validate.json_body(request, required=("old_name", "new_name"))
    old = _plain_name(body, "old_name")
    new = _plain_name(body, "new_name")
    folder = uploads_folder()
    source = os.path.join(folder, old)
    if not os.path.isfile(source):
        raise HTTPError(404, {"detail": "No such file: %s" % old})
    ext = os.path.splitext(old)[1]
    stem = _SAFE.sub("-", os.path.splitext(new)[0]).strip(" .-") or "file"
    stored = "%s-%s%s" % (stem.replace(" ", "_"), uuid.uuid4().hex[:8], ext)
    os.replace(source, os.path.join(folder, stored))
    return 200, {"stored_name": stored}


ROUTES = [
    ("GET", r"/api/apps/assistant/tools", tools),
    ("GET", r"/api/apps/assistant/tool-bundles", tool_bundles),
    ("POST", r"/api/artifact/rename", rename),
]
