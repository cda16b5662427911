"""The clearance console of the stand-in: clearance administration, document templates, MCP servers,
the local model server and the provider keys of store "api".

Every route wants a bearer token. The clearance routes answer only a user at clearance 5 (403 otherwise);
their changing requests also want the admin password in X-Admin-Password (401 {"detail": "Invalid admin
password"} when it is missing or wrong). The admin password is the setting CLEARANCE_ADMIN_PASSWORD; unset,
it is the signed-in administrator's own sign-in password, so there is no built-in one.

GET  /api/apps/clearance_admin/{grants,users,agents,logs}      {grants} {users} {agents} {events}
GET  /api/apps/clearance_admin/classification/<type>/<id>      {classification} (active store; 404 unknown)
POST /api/apps/clearance_admin/verify-password                 {ok: true}
POST /api/apps/clearance_admin/grant {subject_id, subject_type: user|agent, level 1..own}
POST /api/apps/clearance_admin/revoke {subject_id}
POST /api/apps/clearance_admin/reclassify {instance_type, instance_id, classification 0..own}
     grants and revocations write the subject's clearance_level into store "auth" (users) or "agents"
GET  /api/apps/templates/list                                  {templates}
POST /api/apps/templates/register  multipart: template_id, name, description, domain, clearance, file (a PDF
     with AcroForm fields, whose names become the template's fields)
DELETE /api/apps/templates/<id>                                admin password; clearance not above one's own
GET/POST /api/apps/assistant/mcp/servers, DELETE .../<name>, POST .../<name>/reconnect
     a new server {name, command, args, env} is recorded, never run (status "disconnected"); the list
     never shows env (it tends to hold keys); changes want clearance 5
GET  /api/apps/assistant/local/status, /local/models; POST /local/start (the server then reads reachable);
DELETE /local/models/<name>; POST /local/pull {name}: JSON lines, some prefixed "data:", ending in
     {"status": "success"} (the model is then installed). Scenarios by name: "err..." an error line;
     "hold..." waits up to 30 s after the 25 % line; "empty..." answers 204 without a body.
GET  /api/instances-all-with-timestamps with X-Zentha-Store "api": the store's instances plus the seeded
     provider keys (type "API", every stored version; classification 5, so only clearance 5 sees them)
"""
import copy
import hmac
import json
import os
import re
import threading
import time
import zlib
from collections import OrderedDict
from urllib.parse import unquote

from backend import fixtures, standin, validate
from backend import store as st
from backend.app import HTTPError
from backend.routes import auth, instances
from backend.routes.auth import require_staff
from backend.routes.uploads import multipart_file

ADMIN_PASSWORD_SETTING = "CLEARANCE_ADMIN_PASSWORD"
MAX_TEMPLATE_BYTES = 20 * 1024 * 1024
_SLUG = re.compile(r"[A-Za-z0-9-]{1,64}")
_SERVER_NAME = re.compile(r"[A-Za-z0-9_.@-]{1,64}")

_lock = threading.Lock()
_state = {}


@standin.on_reset
def _reset():
    with _lock:
        _state.clear()


def _seeded():
    """The console's in-memory tables, seeded from fixtures/access.json on first use. Call with _lock held."""
    if not _state:
        seed = copy.deepcopy(fixtures.table("access"))
        _state["templates"] = OrderedDict((t["id"], t) for t in seed["templates"])
        _state["mcp"] = OrderedDict((s["name"], s) for s in seed["mcp_servers"])
        _state["local"] = seed["local"]
        _state["events"] = [{"id": "ev-0", "record_type": "clearance_grant", "subject_id": "u5", "level": 5,
                             "granted_by": "system_bootstrap", "granted_at": "2024-05-01T08:00:00Z"}]
        _state["grants"] = OrderedDict()
    return _state


def _now_text():
    return st.timestamp_text(st.now_micros())


# --- who is asking ---------------------------------------------------------------------------------
def _level(request):
    staff = require_staff(request)
    return staff, st.user_level(staff)


def _admin(request):
    staff, level = _level(request)
    if level < 5:
        raise HTTPError(403, {"detail": "Clearance level 5 required"})
    return staff, level


def _password_ok(staff, given):
    setting = os.environ.get(ADMIN_PASSWORD_SETTING)
    if setting:
        return hmac.compare_digest(setting.encode("utf-8"), given.encode("utf-8"))
    entry = auth._account(staff)
    if entry is not None:
        return auth._password_matches(entry, given)
    user = auth.created_user(staff)
    stored = auth._first(user, auth.PASSWORD_FIELDS) if user is not None else None
    return stored is not None and auth._stored_hash_matches(stored, given)


def _checked_admin(request):
    """A changing request: clearance 5 and the admin password."""
    staff, level = _admin(request)
    given = request.headers.get("X-Admin-Password") or ""
    if not given or not _password_ok(staff, given):
        raise HTTPError(401, {"detail": "Invalid admin password"})
    return staff, level


# store and writer failures as answers, as the instance routes give them
_guard = instances._guard


# --- users and agents ------------------------------------------------------------------------------
def _first(rec, *names):
    for name in names:
        leaf = rec.leaves.get(name)
        if leaf and leaf["values"]:
            return leaf["values"][0]
    return None


def _int(text, default=0):
    try:
        return int(float(text))
    except (TypeError, ValueError):
        return default


def _created(rec):
    stamps = [ts for ts, _ in rec.history.values() if ts is not None]
    return st.timestamp_text(min(stamps)) if stamps else None


def _users():
    out = []
    for rec in st.STORES.get("auth").live():
        if rec.instance_type != "User":
            continue
        out.append(OrderedDict([
            ("id", rec.instance_id),
            ("username", _first(rec, "hasUsername", "username", "staff_id") or rec.instance_id),
            ("linked_person", _first(rec, "hasPerson", "linked_person", "name")),
            ("status", _first(rec, "status") or "active"),
            ("created_at", _created(rec)),
            ("clearance_level", max(0, min(5, _int(_first(rec, "clearance_level"))))),
        ]))
    return out


def _agents():
    out = []
    for rec in st.STORES.get("agents").live():
        if rec.instance_type != "Agent":
            continue
        bindings = rec.leaves.get("ontology_binding")
        out.append(OrderedDict([
            ("id", rec.instance_id),
            ("name", _first(rec, "name") or ""),
            ("role", _first(rec, "role", "description") or ""),
            ("system_prompt", _first(rec, "system_prompt") or ""),
            ("is_system", (_first(rec, "is_system") or "").lower() == "true"),
            ("max_rounds", _int(_first(rec, "max_rounds"), None)),
            ("ontology_binding", list(bindings["values"]) if bindings else []),
            ("created_at", _created(rec)),
            ("clearance_level", max(0, min(5, _int(_first(rec, "clearance_level"))))),
        ]))
    return out


def _subject(subject_id):
    """(store, record, kind) of a user or agent id; None when neither store holds it."""
    for store_id, type_name, kind in (("auth", "User", "user"), ("agents", "Agent", "agent")):
        store = st.STORES.get(store_id)
        rec = store.get(type_name, subject_id)
        if rec is not None:
            return store, rec, kind
    return None


def _write_leaf(store, rec, petiole, branch, text):
    with store.lock:
        rec = store.get(rec.instance_type, rec.instance_id)
        leaves = OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])})
                             for p, l in rec.leaves.items())
        leaves[petiole] = {"ofBranch": branch, "values": [text]}
        store.append(st.rows_for(rec.object_key, rec.instance_id, rec.version + 1, st.now_micros(), leaves))


@_guard
def my_users(request):
    _admin(request)
    return 200, {"users": _users()}


@_guard
def my_agents(request):
    _admin(request)
    return 200, {"agents": _agents()}


@_guard
def grants(request):
    _admin(request)
    with _lock:
        return 200, {"grants": list(_seeded()["grants"].values())}


@_guard
def logs(request):
    _admin(request)
    with _lock:
        return 200, {"events": list(_seeded()["events"])}


@_guard
def verify_password(request):
    _checked_admin(request)
    return 200, {"ok": True}


def _level_field(body, name, low, high):
    value = body.get(name)
    if isinstance(value, bool) or not isinstance(value, int):
        raise validate.unprocessable(["body", name], "Input should be a valid integer", "int_type")
    if not low <= value <= high:
        raise validate.unprocessable(["body", name], "Input should be between %d and %d" % (low, high), "range")
    return value


@_guard
def grant(request):
    staff, own = _checked_admin(request)
    body = validate.json_body(request, required=("subject_id", "subject_type", "level"),
                              types={"subject_id": (str, "string"), "subject_type": (str, "string")})
    if body["subject_type"] not in ("user", "agent"):
        raise validate.unprocessable(["body", "subject_type"], "Input should be 'user' or 'agent'", "enum")
    level = _level_field(body, "level", 1, own)
    found = _subject(body["subject_id"])
    if found is None or found[2] != body["subject_type"]:
        return 404, {"detail": "Subject not found"}
    store, rec, kind = found
    _write_leaf(store, rec, "clearance_level", "number", str(level))
    at = _now_text()
    with _lock:
        state = _seeded()
        state["grants"][rec.instance_id] = {"subject_id": rec.instance_id, "subject_type": kind, "level": level,
                                            "granted_by": staff, "granted_at": at}
        state["events"].append({"id": "ev-%d" % len(state["events"]), "record_type": "clearance_grant",
                                "subject_id": rec.instance_id, "level": level, "granted_by": staff,
                                "granted_at": at})
    return 200, {"ok": True, "message": "Granted level %d to %s" % (level, rec.instance_id)}


@_guard
def revoke(request):
    staff, own = _checked_admin(request)
    body = validate.json_body(request, required=("subject_id",), types={"subject_id": (str, "string")})
    found = _subject(body["subject_id"])
    if found is None:
        return 404, {"detail": "Subject not found"}
    store, rec, _kind = found
    if _int(_first(rec, "clearance_level")) > own:
        return 403, {"detail": "Subject's clearance is above yours"}
    _write_leaf(store, rec, "clearance_level", "number", "0")
    at = _now_text()
    with _lock:
        state = _seeded()
        state["grants"].pop(rec.instance_id, None)
        state["events"].append({"id": "ev-%d" % len(state["events"]), "record_type": "clearance_revoke",
                                "subject_id": rec.instance_id, "revoked_by": staff, "revoked_at": at})
    return 200, {"ok": True, "message": "Revoked clearance of %s" % rec.instance_id}


def _active_store(request):
    return st.STORES.get((request.headers.get("X-Zentha-Store") or "").strip() or "default")


@_guard
def classification(request):
    _admin(request)
    store = _active_store(request)
    rec = store.get(unquote(request.match.group("type")), unquote(request.match.group("id")))
    if rec is None:
        return 404, {"detail": "Instance not found"}
    return 200, {"classification": rec.classification()}


@_guard
def reclassify(request):
    _staff, own = _checked_admin(request)
    body = validate.json_body(request, required=("instance_type", "instance_id", "classification"),
                              types={"instance_type": (str, "string"), "instance_id": (str, "string")})
    level = _level_field(body, "classification", 0, own)
    store = _active_store(request)
    rec = store.get(body["instance_type"], body["instance_id"])
    if rec is None:
        return 404, {"detail": "Instance not found"}
    if rec.classification() > own:
        return 403, {"detail": "Classification above your clearance"}
    _write_leaf(store, rec, st.CLASSIFICATION, "classification", str(level))
    return 200, {"ok": True, "classification": level}


# --- templates -------------------------------------------------------------------------------------
_FIELD_TYPES = {"Tx": "text", "Btn": "checkbox", "Ch": "choice", "Sig": "signature"}


def _pdf_texts(data):
    """The PDF's own text and every Flate stream inflated (form fields often sit in object streams)."""
    texts = [data]
    for m in re.finditer(rb"stream\r?\n", data):
        end = data.find(b"endstream", m.end())
        if end < 0:
            continue
        try:
            texts.append(zlib.decompressobj().decompress(data[m.end():end], 4 * 1024 * 1024))
        except zlib.error:
            continue
    return texts


def _top_dicts(text):
    """The outermost << ... >> dictionaries of a PDF text, strings skipped."""
    out, depth, start, i, n = [], 0, 0, 0, len(text)
    while i < n:
        c = text[i:i + 1]
        if c == b"(":
            nest, i = 1, i + 1
            while i < n and nest:
                ch = text[i:i + 1]
                if ch == b"\\":
                    i += 1
                elif ch == b"(":
                    nest += 1
                elif ch == b")":
                    nest -= 1
                i += 1
            continue
        if text[i:i + 2] == b"<<":
            if depth == 0:
                start = i
            depth += 1
            i += 2
            continue
        if text[i:i + 2] == b">>" and depth:
            depth -= 1
            i += 2
            if depth == 0:
                out.append(text[start:i])
            continue
        i += 1
    return out


def _pdf_string(raw):
    if raw.startswith(b"<"):
        try:
            data = bytes.fromhex(raw[1:-1].decode("ascii"))
        except ValueError:
            return None
    else:
        data = re.sub(rb"\\(.)", lambda m: {b"n": b"\n", b"r": b"\r", b"t": b"\t"}.get(m.group(1), m.group(1)),
                      raw[1:-1])
    if data.startswith(b"\xfe\xff"):
        return data[2:].decode("utf-16-be", "replace")
    return data.decode("latin-1")


_NAME = re.compile(rb"/T\s*(?=[(<])")


def _field_name(d):
    """The field name after /T: a literal string (balanced parentheses, escapes) or a hex string."""
    m = _NAME.search(d)
    if not m:
        return None
    i = m.end()
    if d[i:i + 1] == b"<":
        end = d.find(b">", i)
        return _pdf_string(d[i:end + 1]) if end > 0 else None
    nest, j = 0, i
    while j < len(d):
        c = d[j:j + 1]
        if c == b"\\":
            j += 2
            continue
        if c == b"(":
            nest += 1
        elif c == b")":
            nest -= 1
            if nest == 0:
                return _pdf_string(d[i:j + 1])
        j += 1
    return None


def pdf_form_fields(data):
    """[{name, type, required, description}] of the AcroForm fields a PDF's dictionaries name."""
    fields = OrderedDict()
    for text in _pdf_texts(data):
        for d in _top_dicts(text):
            name = _field_name(d)
            if not name or name in fields:
                continue
            kind = re.search(rb"/FT\s*/(\w+)", d)
            flags = re.search(rb"/Ff\s+(\d+)", d)
            fields[name] = {"name": name, "type": _FIELD_TYPES.get(kind.group(1).decode() if kind else "Tx", "text"),
                            "required": bool(flags and int(flags.group(1)) & 2), "description": ""}
    return list(fields.values())


@_guard
def templates_list(request):
    _staff, level = _level(request)
    with _lock:
        return 200, {"templates": [t for t in _seeded()["templates"].values() if t["clearance"] <= level]}


def _form_text(content_type, body, name):
    found = multipart_file(content_type, body, name)
    if found is None:
        return ""
    return found[0].decode("utf-8", "replace").strip()


@_guard
def templates_register(request):
    _staff, level = _level(request)
    if len(request.body) > MAX_TEMPLATE_BYTES:
        return 413, {"detail": "Template file too large"}
    content_type = request.headers.get("Content-Type") or ""
    if not content_type.lower().startswith("multipart/form-data"):
        return 422, {"detail": "Expected a multipart form"}
    template_id = _form_text(content_type, request.body, "template_id")
    name = _form_text(content_type, request.body, "name")
    if not _SLUG.fullmatch(template_id):
        return 422, {"detail": "Template ID may hold only letters, digits and hyphens"}
    if not name:
        return 422, {"detail": "Display Name is required"}
    clearance = _int(_form_text(content_type, request.body, "clearance") or "0", -1)
    if not 0 <= clearance <= level:
        return 422, {"detail": "Clearance must be between 0 and %d" % level}
    found = multipart_file(content_type, request.body, "file")
    if found is None or not found[0]:
        return 422, {"detail": "A PDF file is required"}
    data = found[0]
    if not data.startswith(b"%PDF-"):
        return 422, {"detail": "The file is not a PDF"}
    fields = pdf_form_fields(data)
    if not fields:
        return 422, {"detail": "The PDF has no AcroForm fields"}
    template = OrderedDict([
        ("id", template_id), ("name", name),
        ("domain", _form_text(content_type, request.body, "domain")),
        ("description", _form_text(content_type, request.body, "description")),
        ("format", "pdf"), ("clearance", clearance), ("registered_at", _now_text()), ("fields", fields)])
    with _lock:
        table = _seeded()["templates"]
        if template_id in table:
            return 409, {"detail": "Template %s exists" % template_id}
        table[template_id] = template
    return 200, {"ok": True, "template": template, "message": "Registered %s" % template_id}


@_guard
def templates_delete(request):
    _staff, level = _checked_admin(request)
    template_id = unquote(request.match.group("id"))
    with _lock:
        table = _seeded()["templates"]
        template = table.get(template_id)
        if template is None:
            return 404, {"detail": "Template not found"}
        if template["clearance"] > level:
            return 403, {"detail": "Template clearance is above yours"}
        del table[template_id]
    return 200, {"ok": True, "message": "Deleted %s" % template_id}


# --- MCP servers -----------------------------------------------------------------------------------
def _server_view(server):
    return OrderedDict((k, server.get(k)) for k in ("name", "command", "args", "status", "tools", "error"))


@_guard
def mcp_list(request):
    require_staff(request)
    with _lock:
        return 200, {"servers": [_server_view(s) for s in _seeded()["mcp"].values()]}


@_guard
def mcp_add(request):
    _admin(request)
    body = validate.json_body(request, required=("name", "command"),
                              types={"name": (str, "string"), "command": (str, "string")})
    name, command = body["name"].strip(), body["command"].strip()
    if not _SERVER_NAME.fullmatch(name):
        raise validate.unprocessable(["body", "name"], "Name may hold letters, digits and . _ @ -", "value_error")
    if not command:
        raise validate.unprocessable(["body", "command"], "Field required", "missing")
    args, env = body.get("args", []), body.get("env", {})
    if not isinstance(args, list) or not all(isinstance(a, str) for a in args):
        raise validate.unprocessable(["body", "args"], "Input should be a list of strings", "list_type")
    if not isinstance(env, dict) or not all(isinstance(v, str) for v in env.values()):
        raise validate.unprocessable(["body", "env"], "Input should be an object of strings", "dict_type")
    with _lock:
        table = _seeded()["mcp"]
        if name in table:
            return 409, {"detail": "MCP server %s exists" % name}
        table[name] = {"name": name, "command": command, "args": args, "env": env, "status": "disconnected",
                       "tools": [], "error": None}
        view = _server_view(table[name])
    return 200, {"ok": True, "server": view}


def _mcp_named(request):
    name = unquote(request.match.group("name"))
    server = _seeded()["mcp"].get(name)
    if server is None:
        raise HTTPError(404, {"detail": "MCP server not found"})
    return name, server


@_guard
def mcp_remove(request):
    _admin(request)
    with _lock:
        name, _ = _mcp_named(request)
        del _seeded()["mcp"][name]
    return 200, {"ok": True}


@_guard
def mcp_reconnect(request):
    _admin(request)
    with _lock:
        _name, server = _mcp_named(request)
        server["reconnects"] = server.get("reconnects", 0) + 1
        return 200, {"ok": True, "status": server["status"]}


# --- the local model server ------------------------------------------------------------------------
@_guard
def local_status(request):
    require_staff(request)
    with _lock:
        local = _seeded()["local"]
        return 200, OrderedDict((k, local.get(k)) for k in ("installed", "reachable", "base_url", "version"))


@_guard
def local_models(request):
    require_staff(request)
    with _lock:
        models = _seeded()["local"]["models"] if _seeded()["local"]["reachable"] else []
        return 200, {"models": list(models)}


@_guard
def local_start(request):
    require_staff(request)
    with _lock:
        _seeded()["local"]["reachable"] = True
    return 200, {"ok": True}


@_guard
def local_delete(request):
    require_staff(request)
    name = unquote(request.match.group("name"))
    with _lock:
        local = _seeded()["local"]
        kept = [m for m in local["models"] if m["name"] != name]
        if len(kept) == len(local["models"]):
            return 404, {"detail": "model %s not found" % name}
        local["models"] = kept
    return 200, {"ok": True}


def _line(data, prefixed):
    return ("data: " if prefixed else "") + json.dumps(data) + "\n"


@_guard
def local_pull(request):
    require_staff(request)
    if not (request.headers.get("Content-Type") or "").lower().startswith("application/json"):
        return 415, {"detail": "Expected application/json"}
    body = validate.json_body(request, required=("name",), types={"name": (str, "string")})
    name = body["name"].strip()
    if not name:
        raise validate.unprocessable(["body", "name"], "Field required", "missing")
    if name.startswith("empty"):
        return 204, b""
    stream = request.start_stream(content_type="application/x-ndjson")
    stream.write(_line({"status": "pulling manifest"}, True))
    if name.startswith("err"):
        stream.write(_line({"error": "pull model manifest: file does not exist"}, False))
        stream.end()
        return None
    stream.write(_line({"status": "pulling", "digest": "sha256:0a1b", "total": 200, "completed": 50}, True))
    if name.startswith("hold"):
        end = time.monotonic() + 30
        while time.monotonic() < end:
            time.sleep(0.1)
    stream.write("not json at all\n\n")
    stream.write(_line({"status": "pulling", "digest": "sha256:0a1b", "total": 200, "completed": 200}, False))
    stream.write(_line({"status": "verifying sha256 digest"}, True))
    with _lock:
        local = _seeded()["local"]
        if not any(m["name"] == name for m in local["models"]):
            local["models"].append({"name": name, "size_gb": 1.2, "parameter_size": "1.5B", "quantization": "Q4_0"})
    stream.write(_line({"status": "success"}, True))
    stream.end()
    return None


# --- provider keys of store "api" ------------------------------------------------------------------
def _key_instances():
    out = []
    for i, k in enumerate(fixtures.table("access")["api_keys"]):
        # one seeded key names its leaves by branch only, as some stores do
        type_slot, key_slot = ("hasType", "hasKey") if k["id"] == "key-gemini" else ("APIType", "APIKey")
        leaves = OrderedDict([(type_slot, {"ofBranch": "APIType", "values": [k["type"]]})])
        if k["key"]:
            leaves[key_slot] = {"ofBranch": "APIKey", "values": [k["key"]]}
        leaves[st.CLASSIFICATION] = {"ofBranch": "classification", "values": ["5"]}
        out.append(OrderedDict([("instanceType", "API"), ("instanceId", k["id"]), ("leafValues", leaves),
                                ("version", k["version"]), ("timestamp", k["ts"]), ("createdAt", k["ts"])]))
    return out


def instances_all_with_timestamps(request):
    answer = instances.instances_all_with_timestamps(request)
    store_id = (request.headers.get("X-Zentha-Store") or "").strip()
    if store_id != "api" or answer[0] != 200:
        return answer
    if st.user_level(require_staff(request)) >= 5:
        answer[1]["instances"] = _key_instances() + answer[1]["instances"]
    return answer


ROUTES = [
    ("GET", r"/api/apps/clearance_admin/grants", grants),
    ("GET", r"/api/apps/clearance_admin/users", my_users),
    ("GET", r"/api/apps/clearance_admin/agents", my_agents),
    ("GET", r"/api/apps/clearance_admin/logs", logs),
    ("GET", r"/api/apps/clearance_admin/classification/(?P<type>[^/]+)/(?P<id>[^/]+)", classification),
    ("POST", r"/api/apps/clearance_admin/verify-password", verify_password),
    ("POST", r"/api/apps/clearance_admin/grant", grant),
    ("POST", r"/api/apps/clearance_admin/revoke", revoke),
    ("POST", r"/api/apps/clearance_admin/reclassify", reclassify),
    ("GET", r"/api/apps/templates/list", templates_list),
    ("POST", r"/api/apps/templates/register", templates_register),
    ("DELETE", r"/api/apps/templates/(?P<id>[^/]+)", templates_delete),
    ("GET", r"/api/apps/assistant/mcp/servers", mcp_list),
    ("POST", r"/api/apps/assistant/mcp/servers", mcp_add),
    ("DELETE", r"/api/apps/assistant/mcp/servers/(?P<name>[^/]+)", mcp_remove),
    ("POST", r"/api/apps/assistant/mcp/servers/(?P<name>[^/]+)/reconnect", mcp_reconnect),
    ("GET", r"/api/apps/assistant/local/status", local_status),
    ("GET", r"/api/apps/assistant/local/models", local_models),
    ("POST", r"/api/apps/assistant/local/start", local_start),
    ("DELETE", r"/api/apps/assistant/local/models/(?P<name>[^/]+)", local_delete),
    ("POST", r"/api/apps/assistant/local/pull", local_pull),
    # listed before the instance routes' own, which this one extends for store "api"
    ("GET", r"/api/instances-all-with-timestamps", instances_all_with_timestamps),
]
