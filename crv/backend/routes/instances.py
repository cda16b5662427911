"""Instances, leaves, forms, stores and traversals of the stand-in's store
(backend/store.py). Every route wants a bearer token except GET /api/form (a form
description holds no instance data, and the interface asks for it without its
session); the store is the X-Zentha-Store header ("default" when absent), and
answers hold only the instances at or below the signed-in user's clearance
(their User instance in store "auth"). While store "auth" holds no User, the
forms, the world model and the creation of a Person, User or API answer without
a token (onboarding); a User's password is stored only as a salted PBKDF2 hash,
its username is unique.

GET  /api/leaves-values, /api/leaves-values-resolved   {leafType: [values]}
GET  /api/instance-types[/with-location-leaf]          {ok, instance_types}
GET  /api/instance-type-metadata                        {type: {description}}
GET  /api/form?type=T                                   the form description, with an ETag (If-None-Match -> 304); no token
POST /api/form/validate {instance_type, values}        {ok: true, record: {id, instance_type, object_key, petiole}}
                                                        or 422; id: the one the next create of the type gets
POST /api/instances {instance_type, values}            the created record (X-Classification-Level sets its level)
POST /api/instances/edit {instance_type, id, values}   {record, zentha_store, object_key, timestamp}
POST /api/archive-instance {object_key, instance_id, restore}   {ok, zentha_store}
GET  /api/instance-latest?type=&id=                     {ok, record}
GET  /api/instance-versions?type=&id=                   {ok, instances, error}
GET  /api/instances-all-with-timestamps                 {instances}
GET  /api/instance-ids[?include_archived=true]          {type: {ids, leaf_type}}
POST /api/query-processed {ofBranch, value}            {query, instances} ("*": every instance of the type)
POST /api/ssn/resolve {hashes}                          {values: {hash: text}}
GET/POST /api/zentha/stores                             {stores: [{id, label, active}]}; POST {name}: 422 {detail}
                                                        for a blank name or one a store already has
GET/POST /api/world-model                               {options, selected} / {ok, ontology_file, selected, active_path}
GET  /api/apps/clearance_admin/my-clearance             {clearance_level}
POST /api/apps/d3graph/traverse-levels, /api/apps/graph/traverse-levels   the daemon's traversal answer
GET  /api/apps/d3graph/nodes-links                      {ok, nodes, links} (no positions)
"""
import hashlib
import json
import os
import re
import threading
from collections import OrderedDict

from backend import store as st
from backend import traversal, validate
from backend.app import HTTPError
from backend.fragments import WriterError
from backend.routes import auth
from backend.routes.auth import require_staff

_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")


# What onboarding creates before anyone can sign in: the person, the login and the AI key.
FIRST_RUN_TYPES = ("Person", "User", "API")


class Context:
    def __init__(self, request, first_run=False, anonymous=False):
        # Until the first User exists nobody can sign in, so onboarding's own routes answer without a
        # token (as the highest clearance: the first login lands in store "auth"); the first User
        # closes that door for good. `anonymous` routes hold no instance data and answer anyone.
        self.first_run = first_run and not auth.has_user()
        if anonymous and not self.first_run and not (request.headers.get("Authorization") or "").strip():
            self.staff = None
        else:
            self.staff = None if self.first_run else require_staff(request)
        store_id = (request.headers.get("X-Zentha-Store") or "").strip() or "default"
        try:
            self.store = st.STORES.get(store_id)
        except st.StoreError as err:
            raise HTTPError(err.status, {"detail": err.detail})
        self.level = 5 if self.first_run else st.user_level(self.staff) if self.staff is not None else 0
        self.ontology = self.store.ontology
        # users and protected texts: only for the highest clearance, or anyone could raise their own level
        if self.store.id in st.ADMIN_STORES and self.level < 5:
            raise HTTPError(403, {"detail": "Store %s needs clearance 5" % self.store.id})

    def visible(self, record):
        return record.classification() <= self.level

    def live(self):
        return [r for r in self.store.live() if self.visible(r)]

    def find(self, type_name, instance_id, include_archived=False):
        rec = self.store.get(type_name, instance_id, include_archived)
        return rec if rec is not None and self.visible(rec) else None


def _param(request, name, required=True):
    values = request.params.get(name)
    if not values or values[-1] == "":
        if required:
            raise validate.unprocessable(["query", name], "Field required", "missing")
        return None
    return values[-1]


def _guard(fn):
    """Store and writer failures as answers, not tracebacks."""
    def run(request):
        try:
            return fn(request)
        except st.StoreError as err:
            return err.status, {"detail": err.detail}
        except WriterError as err:
            return 503, {"detail": "store writer unavailable: %s" % err}
    run.__name__ = fn.__name__
    return run


# --- leaves and types -----------------------------------------------------------------
def _grouped(records, choices=False):
    """Leaf values by leaf type. As choices for form fields, protected values are left out: a
    list of hashes helps nobody fill a field, and their texts are not for offering."""
    groups = OrderedDict()
    for rec in records:
        for leaf in rec.leaves.values():
            if not leaf["ofBranch"].strip() or (choices and leaf["ofBranch"] == "ssn"):
                continue
            bucket = groups.setdefault(leaf["ofBranch"], set())
            bucket.update(v.strip() for v in leaf["values"] if v.strip())
    return OrderedDict((k, sorted(v)) for k, v in groups.items())


@_guard
def leaves_values(request):
    ctx = Context(request)
    return 200, _grouped(ctx.live())


@_guard
def leaves_values_resolved(request):
    ctx = Context(request)
    return 200, _grouped(ctx.live(), choices=True)


_INTERNAL_TYPES = {"User", "SsnRecord"}


def _types(ctx):
    present = {r.instance_type for r in ctx.live()}
    known = set(ctx.ontology.key_by_type)
    if ctx.store.id != "auth":
        known -= _INTERNAL_TYPES
    return sorted(present | known)


@_guard
def instance_types(request):
    return 200, {"ok": True, "instance_types": _types(Context(request))}


@_guard
def instance_types_with_location(request):
    ctx = Context(request)
    out = []
    for type_name in _types(ctx):
        key = ctx.ontology.object_key(type_name)
        petioles = ctx.ontology.petioles.get(key, {}) if key else {}
        if any(normalize(d.get("ofBranch")) == "location" for d in petioles.values()):
            out.append(type_name)
    return 200, {"ok": True, "instance_types": out}


def normalize(branch):
    return st.normalize_key(branch) if isinstance(branch, str) else ""


@_guard
def instance_type_metadata(request):
    ctx = Context(request)
    return 200, OrderedDict((t, {"description": ctx.ontology.description.get(t, "")}) for t in _types(ctx))


# --- forms ---------------------------------------------------------------------------------
def _form(ontology, type_name):
    key = ontology.object_key(type_name)
    if key is None:
        return None
    canonical = ontology.canonical(key)
    fields = []
    for name, d in ontology.petioles[key].items():
        branch = d.get("ofBranch") if isinstance(d.get("ofBranch"), str) else "text"
        target = ontology.type_by_norm_key.get(st.normalize_key(branch))
        placeholder = d.get("placeholder") or ""
        fields.append(OrderedDict([
            ("name", name), ("ofBranch", branch), ("placeholder", placeholder),
            ("cardinality", d.get("cardinality", 1) if isinstance(d.get("cardinality", 1), int) else 1),
            ("required", d.get("required") is True), ("enum_options", list(d.get("enum") or [])),
            ("id_of_instance_type", target), ("target_leaf_type", branch), ("auto_gen", False),
            ("is_id_leaf", False), ("api", d.get("api")), ("format_requirement", d.get("format_requirement")),
            ("example", d.get("example")), ("imask", d.get("imask")),
            ("input_placeholder", d.get("input_placeholder") or placeholder),
        ]))
    # Every id here is made by the create route, none is typed in.
    return OrderedDict([("type", canonical), ("title", canonical), ("identity", {"auto_gen": True}),
                        ("fields", fields)])


@_guard
def form(request):
    # The interface asks for form descriptions without its session (only If-None-Match).
    ctx = Context(request, first_run=True, anonymous=True)
    type_name = _param(request, "type")
    spec = _form(ctx.ontology, type_name)
    if spec is None:
        return 404, {"detail": "Unknown instance type: %s" % type_name}
    body = json.dumps(spec, separators=(",", ":")).encode("utf-8")
    etag = '"%s"' % hashlib.sha256(body).hexdigest()[:32]
    wanted = [t.strip() for t in (request.headers.get("If-None-Match") or "").split(",")]
    if etag in wanted or "*" in wanted:
        return 304, None, [("ETag", etag)]
    return 200, body, [("ETag", etag), ("Content-Type", "application/json"), ("Cache-Control", "no-cache")]


def _problems(ctx, object_key, values, partial=False):
    """[(field, message)] for values that the form of object_key refuses."""
    problems = []
    petioles = ctx.ontology.petioles.get(object_key, {})
    for name, value in values.items():
        d = petioles.get(name)
        if d is None:
            problems.append((name, "Unknown field"))
            continue
        texts = st.value_texts(value)
        cardinality = d.get("cardinality", 1)
        if cardinality == 1 and len(texts) > 1:
            problems.append((name, "Only one value is allowed"))
        options = d.get("enum") or []
        for t in texts:
            branch = d.get("ofBranch") or ""
            target = ctx.ontology.type_by_norm_key.get(st.normalize_key(branch))
            if options and t not in options:
                problems.append((name, "Value must be one of: %s" % ", ".join(options)))
            elif branch.lower() == "date" and not _DATE.fullmatch(t):
                problems.append((name, "Date must read YYYY-MM-DD"))
            elif branch == "number" and st.display_text({"value_type": 1, "value_str": t}) is None:
                problems.append((name, "Value must be a number"))
            elif target and ctx.store.get(target, t) is None:
                problems.append((name, "No %s with id %s" % (target, t)))
    for name, d in petioles.items():
        if d.get("required") is True and (not partial or name in values) and not st.value_texts(values.get(name)):
            problems.append((name, "Field required"))
    return problems


def _refuse(problems):
    return HTTPError(422, {"detail": [{"loc": ["body", field], "msg": msg, "type": "value_error"}
                                      for field, msg in problems]})


def _type_and_values(ctx, body, type_field="instance_type"):
    object_key = ctx.ontology.object_key(body[type_field]) if isinstance(body[type_field], str) else None
    if object_key is None:
        raise HTTPError(404, {"detail": "Unknown instance type: %s" % body[type_field]})
    values = body.get("values")
    if not isinstance(values, dict):
        raise validate.unprocessable(["body", "values"], "Input should be a valid dictionary", "dict_type")
    return object_key, values


def _valid_submission(request, ctx):
    """The submitted type and values, refused with every problem at once."""
    body = validate.json_body(request, required=("instance_type", "values"))
    object_key, values = _type_and_values(ctx, body)
    problems = _problems(ctx, object_key, values)
    if problems:
        raise _refuse(problems)
    return object_key, values


# The id that the next create of a type gets, told ahead by the form check and kept per store and
# type until a create takes it, so the id a form shows before saving is the one it is saved under.
_NEXT_IDS = {}
_NEXT_IDS_LOCK = threading.Lock()


def _next_id(ctx, object_key, take=False):
    key = (ctx.store.id, object_key)
    with _NEXT_IDS_LOCK:
        instance_id = _NEXT_IDS.get(key)
        while instance_id is None or ctx.store.get(object_key, instance_id, include_archived=True) is not None:
            instance_id = st.new_id(ctx.ontology, object_key)
        if take:
            _NEXT_IDS.pop(key, None)
        else:
            _NEXT_IDS[key] = instance_id
    return instance_id


def _normalised(ctx, object_key, values, instance_id):
    """The record a create of these values would store, less what it keeps only hashed."""
    petioles = ctx.ontology.petioles.get(object_key, {})
    petiole = OrderedDict()
    for name, value in values.items():
        branch = petioles.get(name, {}).get("ofBranch") or "text"
        texts = st.value_texts(value)
        if texts and branch != "ssn" and name not in auth.PASSWORD_FIELDS:
            petiole[name] = {"ofBranch": branch, "value": texts[0] if len(texts) == 1 else texts}
    return OrderedDict([("id", instance_id), ("instance_type", ctx.ontology.canonical(object_key)),
                        ("object_key", object_key), ("petiole", petiole)])


@_guard
def form_validate(request):
    ctx = Context(request, first_run=True)
    object_key, values = _valid_submission(request, ctx)
    return 200, {"ok": True, "record": _normalised(ctx, object_key, values, _next_id(ctx, object_key))}


# --- writes ------------------------------------------------------------------------------------
def _classification_header(request, ctx, default):
    raw = request.headers.get("X-Classification-Level")
    if raw is None or not raw.strip():
        return default
    try:
        level = int(raw.strip())
    except ValueError:
        raise validate.unprocessable(["header", "X-Classification-Level"], "Input should be a valid integer",
                                     "int_parsing")
    if not 0 <= level <= 5:
        raise validate.unprocessable(["header", "X-Classification-Level"], "Input should be between 0 and 5",
                                     "range")
    if level > ctx.level:
        raise HTTPError(403, {"detail": "Classification above your clearance"})
    return level


def _leaves_from(ctx, object_key, values, leaves):
    """Applies submitted values onto leaves; a blank value removes its leaf. Protected texts are hashed."""
    petioles = ctx.ontology.petioles.get(object_key, {})
    vaulted = []
    for name, value in values.items():
        texts = st.value_texts(value)
        branch = petioles.get(name, {}).get("ofBranch") or "text"
        if branch == "ssn":
            protected = [st.protect_ssn(t) for t in texts]
            texts = [h for h, _ in protected]
            vaulted += [(h, t) for h, t in protected if t is not None]
        if texts:
            leaves[name] = {"ofBranch": branch, "values": texts}
        else:
            leaves.pop(name, None)
    return vaulted


def _vault(ctx, pairs, ts):
    if not pairs:
        return
    auth = st.STORES.get("auth")
    rows = []
    for digest, text in pairs:
        if auth.get("SsnRecord", "ssn-" + digest[:16], include_archived=True) is not None:
            continue
        leaves = OrderedDict([("hash", {"ofBranch": "text", "values": [digest]}),
                              ("value", {"ofBranch": "text", "values": [text]})])
        _set_level(leaves, 5)
        rows += st.rows_for("ssn_record", "ssn-" + digest[:16], 1, ts, leaves)
    if rows:
        auth.append(rows)


def _set_level(leaves, level):
    leaves[st.CLASSIFICATION] = {"ofBranch": "classification", "values": [str(level)]}


def _login_values(ctx, object_key, values, current=None):
    """A User's submitted values as stored: its username free, its password only as a salted hash."""
    if ctx.ontology.canonical(object_key) != "User":
        return values
    values = dict(values)
    username = next((t for n in auth.USERNAME_FIELDS for t in st.value_texts(values.get(n))), None)
    if username is not None:
        holder = auth.created_user(username)
        taken = holder is not None and (current is None or holder.instance_id != current.instance_id)
        if taken or auth.is_fixture_account(username):
            raise HTTPError(409, {"detail": "Username already taken: %s" % username})
    password = None
    for name in auth.PASSWORD_FIELDS:
        texts = st.value_texts(values.get(name))
        if not texts:
            continue
        password = texts[0]
        kept = current.leaves.get(name) if current is not None else None
        if not (kept and kept["values"] and kept["values"][0] == texts[0]):  # an edit sending the stored hash back
            values[name] = auth.hash_password(texts[0])
    if ctx.first_run and (username is None or password is None):
        raise validate.unprocessable(["body", "values"], "The first user needs a username and a password",
                                     "value_error")
    return values


@_guard
def create_instance(request):
    ctx = Context(request, first_run=True)
    object_key, values = _valid_submission(request, ctx)
    if ctx.first_run and ctx.ontology.canonical(object_key) not in FIRST_RUN_TYPES:
        return 401, {"detail": "Not authenticated"}
    values = _login_values(ctx, object_key, values)
    level = _classification_header(request, ctx, 0)
    leaves = OrderedDict()
    vaulted = _leaves_from(ctx, object_key, values, leaves)
    _set_level(leaves, level)
    ts = st.now_micros()
    _vault(ctx, vaulted, ts)
    instance_id = _next_id(ctx, object_key, take=True)
    ctx.store.append(st.rows_for(object_key, instance_id, 1, ts, leaves))
    rec = ctx.store.get(object_key, instance_id)
    return 200, OrderedDict([
        ("id", instance_id), ("instance_type", rec.instance_type), ("petiole", rec.petiole_answer()),
        ("_classification", level), ("version", rec.version), ("object_key", object_key),
        ("zentha_store", ctx.store.id), ("timestamp", st.timestamp_text(ts)),
    ])


@_guard
def edit_instance(request):
    ctx = Context(request)
    body = validate.json_body(request, required=("instance_type", "id", "values"))
    object_key, values = _type_and_values(ctx, body)
    instance_id = str(body["id"])
    with ctx.store.lock:
        rec = ctx.find(object_key, instance_id)
        if rec is None:
            return 404, {"detail": "Instance not found"}
        problems = _problems(ctx, object_key, values, partial=True)
        if problems:
            raise _refuse(problems)
        values = _login_values(ctx, object_key, values, rec)
        level = _classification_header(request, ctx, rec.classification())
        leaves = OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])})
                             for p, l in rec.leaves.items())
        vaulted = _leaves_from(ctx, object_key, values, leaves)
        _set_level(leaves, level)
        ts = st.now_micros()
        _vault(ctx, vaulted, ts)
        version = rec.version + 1
        ctx.store.append(st.rows_for(rec.object_key, instance_id, version, ts, leaves))
        rec = ctx.store.get(object_key, instance_id)
    record = OrderedDict([("id", instance_id), ("instance_type", rec.instance_type),
                          ("petiole", rec.petiole_answer()), ("_classification", level), ("version", rec.version)])
    return 200, OrderedDict([("record", record), ("zentha_store", ctx.store.id), ("object_key", rec.object_key),
                             ("timestamp", st.timestamp_text(ts))])


@_guard
def archive_instance(request):
    ctx = Context(request)
    body = validate.json_body(request, required=("object_key", "instance_id"))
    restore = body.get("restore") is True
    with ctx.store.lock:
        rec = ctx.find(str(body["object_key"]), str(body["instance_id"]), include_archived=True)
        if rec is None:
            return 404, {"detail": "Instance not found"}
        leaves = OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])})
                             for p, l in rec.leaves.items() if p != st.ARCHIVED)
        if not restore:
            leaves[st.ARCHIVED] = {"ofBranch": "flag", "values": ["true"]}
        ts = st.now_micros()
        ctx.store.append(st.rows_for(rec.object_key, rec.instance_id, rec.version + 1, ts, leaves))
    return 200, {"ok": True, "zentha_store": ctx.store.id}


# --- reads ---------------------------------------------------------------------------------------
def _full_record(ctx, rec):
    out = rec.processed(ctx.ontology)
    out["id"] = rec.instance_id
    out["petiole"] = rec.petiole_answer()
    out["_classification"] = rec.classification()
    return out


@_guard
def instance_latest(request):
    ctx = Context(request)
    rec = ctx.find(_param(request, "type"), _param(request, "id"))
    if rec is None:
        return 200, {"ok": False, "record": None, "error": "Instance not found"}
    return 200, {"ok": True, "record": _full_record(ctx, rec)}


@_guard
def instance_versions(request):
    ctx = Context(request)
    rec = ctx.find(_param(request, "type"), _param(request, "id"), include_archived=True)
    if rec is None:
        return 200, {"ok": False, "instances": [], "error": "Instance not found"}
    versions = []
    for version in sorted(rec.history, reverse=True):
        ts, leaves = rec.history[version]
        shadow = st.Record(rec.object_key, rec.instance_id, rec.instance_type, version, ts)
        shadow.leaves = leaves
        if not ctx.visible(shadow):
            continue
        text = st.timestamp_text(ts) if ts is not None else None
        versions.append(OrderedDict([
            ("version", version), ("createdAt", text), ("timestamp", text), ("created_by_staff_id", None),
            ("edited_by_staff_id", None), ("approved_by_staff_id", None),
            ("leafValues", OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])})
                                       for p, l in leaves.items())),
            ("classification", shadow.classification()),
        ]))
    return 200, {"ok": True, "instances": versions, "error": None}


@_guard
def instances_all_with_timestamps(request):
    ctx = Context(request)
    out = []
    for rec in ctx.live():
        p = rec.processed(ctx.ontology)
        out.append(OrderedDict((k, p[k]) for k in ("instanceType", "instanceId", "leafValues", "timestamp",
                                                   "createdAt")))
    return 200, {"instances": out}


@_guard
def instance_ids(request):
    ctx = Context(request)
    include = (_param(request, "include_archived", required=False) or "").lower() == "true"
    records = [r for r in ctx.store.views().all if ctx.visible(r) and (include or not r.archived())]
    groups = OrderedDict()
    for rec in records:
        if not rec.instance_id.strip():
            continue
        entry = groups.setdefault(rec.instance_type, {"ids": set(), "leaf_type": ctx.ontology.id_leaf.get(
            rec.instance_type, rec.instance_type)})
        entry["ids"].add(rec.instance_id.strip())
    return 200, OrderedDict((t, {"ids": sorted(e["ids"]), "leaf_type": e["leaf_type"]})
                            for t, e in sorted(groups.items()))


@_guard
def query_processed(request):
    ctx = Context(request)
    body = validate.json_body(request, required=("ofBranch", "value"))
    branch, value = str(body["ofBranch"]), body["value"]
    value = value if isinstance(value, str) else json.dumps(value)
    views = ctx.store.views()
    if value == "*":
        key = ctx.ontology.object_key(branch)
        type_name = ctx.ontology.canonical(key) if key else branch
        found = [r for r in views.live if r.instance_type == type_name]
    else:
        found = [views.live[i] for i in views.holders(branch, value)]
    return 200, {"query": {"ofBranch": branch, "value": value},
                 "instances": [r.processed(ctx.ontology) for r in found if ctx.visible(r)]}


@_guard
def ssn_resolve(request):
    ctx = Context(request)
    body = validate.json_body(request, required=("hashes",))
    if not isinstance(body["hashes"], list):
        raise validate.unprocessable(["body", "hashes"], "Input should be a valid list", "list_type")
    # only hashes that an instance this user may see holds
    held = set()
    for rec in ctx.live():
        leaf = rec.leaves.get("ssn")
        if leaf:
            held.update(v.strip().lower() for v in leaf["values"])
    asked = [h for h in body["hashes"] if isinstance(h, str) and h.strip().lower() in held]
    return 200, {"values": st.resolve_hashes(asked)}


# --- stores, world model, clearance -----------------------------------------------------------
def _store_list(active):
    return [{"id": s, "label": st.STORES.label(s), "active": s == active} for s in st.STORES.workspace_ids()]


@_guard
def stores_list(request):
    ctx = Context(request)
    return 200, {"stores": _store_list(ctx.store.id)}


@_guard
def stores_create(request):
    ctx = Context(request)
    body = validate.json_body(request, required=("name",), types={"name": (str, "string")})
    name = body["name"].strip()
    if not name:
        return 422, {"detail": "Store name is required"}
    store_id = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")[:64]
    if not store_id or not st.valid_store_id(store_id) or store_id in st.SYSTEM_STORES:
        return 422, {"detail": "Store name %s gives no usable id" % json.dumps(name)}
    taken = {s["label"].strip().lower() for s in _store_list(ctx.store.id)}
    if store_id in st.STORES.workspace_ids() or name.lower() in taken:
        return 422, {"detail": "A store named %s exists" % json.dumps(name)}
    st.STORES.created_labels[store_id] = name
    st.bump_version(os.path.join(st.storage_root(), "fragments", store_id))
    entry = {"id": store_id, "label": name, "active": False}
    return 200, {"ok": True, "store": entry, "stores": _store_list(ctx.store.id)}


def _ontology_options(current):
    folder = os.path.dirname(os.path.abspath(current))
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
    except OSError:
        names = []
    options = []
    for n in names:
        try:
            with open(os.path.join(folder, n), encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        if isinstance(doc, dict) and isinstance(doc.get("objects"), dict):
            options.append({"file": n, "selectable": True, "tag": n.rsplit(".", 1)[0],
                            "description": doc.get("description") or "%d instance types" % len(doc["objects"])})
    return folder, options


_SELECTED = {}


@_guard
def world_model_get(request):
    Context(request, first_run=True)
    current = st.STORES.ontology.path or st.ontology_path()
    _, options = _ontology_options(current)
    return 200, {"options": options, "selected": _SELECTED.get("file") or os.path.basename(current)}


@_guard
def world_model_set(request):
    Context(request, first_run=True)
    body = validate.json_body(request, required=("ontology_file",), types={"ontology_file": (str, "string")})
    current = st.STORES.ontology.path or st.ontology_path()
    folder, options = _ontology_options(current)
    chosen = body["ontology_file"]
    if chosen not in {o["file"] for o in options}:
        return 404, {"detail": "Unknown ontology file: %s" % chosen}
    _SELECTED["file"] = chosen
    return 200, {"ok": True, "ontology_file": chosen, "selected": chosen,
                 "active_path": os.path.join(folder, chosen)}


@_guard
def my_clearance(request):
    ctx = Context(request)
    return 200, {"clearance_level": ctx.level, "staff_id": ctx.staff}


# --- graph views -----------------------------------------------------------------------------------
@_guard
def traverse_levels(request):
    ctx = Context(request)
    body = validate.json_body(request)
    try:
        answer = traversal.traverse(ctx.store.views(), ctx.ontology, body, visible=ctx.visible)
    except traversal.TraverseError as err:
        raise validate.unprocessable(["body", "startKey"], str(err), "missing")
    return 200, answer


@_guard
def nodes_links(request):
    ctx = Context(request)
    views = ctx.store.views()
    keep = [ctx.visible(r) for r in views.live]
    nodes = []
    for i, rec in enumerate(views.live):
        if not keep[i]:
            continue
        p = rec.processed(ctx.ontology)
        node = OrderedDict([("id", rec.key), ("kind", "instance")])
        for k in ("instanceType", "instanceId", "leafValues", "petioleOrder", "idOfBranch", "version",
                  "created_by_staff_id", "edited_by_staff_id", "timestamp", "createdAt"):
            node[k] = p[k]
        nodes.append(node)
    links = [OrderedDict([("source", views.live[a].key), ("target", views.live[b].key), ("petioles", [petiole]),
                          ("branches", [branch]), ("label", petiole)])
             for a, b, petiole, branch in views.links if keep[a] and keep[b]]
    return 200, {"ok": True, "nodes": nodes, "links": links}


ROUTES = [
    ("GET", r"/api/leaves-values", leaves_values),
    ("GET", r"/api/leaves-values-resolved", leaves_values_resolved),
    ("GET", r"/api/instance-types", instance_types),
    ("GET", r"/api/instance-types/with-location-leaf", instance_types_with_location),
    ("GET", r"/api/instance-type-metadata", instance_type_metadata),
    ("GET", r"/api/form", form),
    ("POST", r"/api/form/validate", form_validate),
    ("POST", r"/api/instances", create_instance),
    ("POST", r"/api/instances/edit", edit_instance),
    ("POST", r"/api/archive-instance", archive_instance),
    ("GET", r"/api/instance-latest", instance_latest),
    ("GET", r"/api/instance-versions", instance_versions),
    ("GET", r"/api/instances-all-with-timestamps", instances_all_with_timestamps),
    ("GET", r"/api/instance-ids", instance_ids),
    ("POST", r"/api/query-processed", query_processed),
    ("POST", r"/api/ssn/resolve", ssn_resolve),
    ("GET", r"/api/zentha/stores", stores_list),
    ("POST", r"/api/zentha/stores", stores_create),
    ("GET", r"/api/world-model", world_model_get),
    ("POST", r"/api/world-model", world_model_set),
    ("GET", r"/api/apps/clearance_admin/my-clearance", my_clearance),
    ("POST", r"/api/apps/d3graph/traverse-levels", traverse_levels),
    ("POST", r"/api/apps/graph/traverse-levels", traverse_levels),
    ("GET", r"/api/apps/d3graph/nodes-links", nodes_links),
]
