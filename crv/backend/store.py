"""The stand-in backend's instance store: the tables behind its instance,
form and traversal routes, read from the same fragment files the daemon reads
(<STORAGE_DIR>/fragments/<store>/*.parquet and ipc/<store>.arrow) and folded
by the daemon's rules, so both sides answer about the same instances.

A write (create, edit, archive) appends rows at a new version to the store's
IPC file, which the node writer writes to a temporary file and renames into
place; then fragments/<store>/version.bin goes up by one; then
"graph:wal-updated" {storeId} is posted to INTERNAL_EVENT_URL with the service
token, and the daemon drops its cached snapshot of that store.
"""
import base64
import binascii
import hashlib
import http.client
import json
import math
import os
import re
import secrets
import struct
import sys
import threading
import time
import urllib.parse
from collections import OrderedDict
from decimal import Decimal

from backend import standin
from backend.fragments import WRITER_CHILD, WriterError

ARCHIVED = "__flat___isArchived"
CLASSIFICATION_LEAVES = ("__flat___classification", "_classification")
CLASSIFICATION = CLASSIFICATION_LEAVES[0]
KEY_SEP = "\x1f"
SYSTEM_STORES = ("agents", "auth", "api")
ADMIN_STORES = ("auth",)
WORKSPACE_LABELS = {"default": "Default workspace", "fieldwork": "Field office"}
# Store ids name a directory: one plain name, nothing that walks out of fragments/.
_STORE_ID = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}")
_HEX64 = re.compile(r"[0-9a-fA-F]{64}")
_INT = re.compile(r"[+-]?[0-9]+")
_FLOAT = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?|[+-]?(inf|infinity|nan)", re.I)
_B64 = re.compile(r"([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?")


class StoreError(Exception):
    def __init__(self, status, detail):
        super().__init__(detail)
        self.status = status
        self.detail = detail


def valid_store_id(store_id):
    return bool(_STORE_ID.fullmatch(store_id)) and store_id not in (".", "..")


def storage_root():
    return os.environ.get("STORAGE_DIR") or os.path.join(os.getcwd(), "storage")


# --- value texts, as the daemon displays them ---------------------------------
def format_float(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "-inf" if value < 0 else "inf"
    sign, digits, exp = Decimal(repr(value)).normalize().as_tuple()
    digits = "".join(map(str, digits))
    point = len(digits) + exp
    if point <= 0:
        body = "0." + "0" * -point + digits
    elif point >= len(digits):
        body = digits + "0" * (point - len(digits))
    else:
        body = digits[:point] + "." + digits[point:]
    return ("-" if sign else "") + body


def _int_text(text):
    if not _INT.fullmatch(text):
        return None
    n = int(text)
    return str(n) if -(1 << 63) <= n < (1 << 63) else None


def _bytes_text(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.hex()


def display_text(row):
    """The row's value as the daemon shows it, or None when the row adds no value."""
    if "value_type" in row:
        text = row.get("value_str")
        code = row.get("value_type")
        if text is None:
            return None
        code = 5 if code is None else int(code)
        if code == 0:
            return _int_text(text)
        if code == 1:
            return format_float(float(text)) if _FLOAT.fullmatch(text) else None
        if code == 2:
            return "true" if text.lower() == "true" else "false"
        if code == 4:
            if not _B64.fullmatch(text):
                return None
            try:
                return _bytes_text(base64.b64decode(text, validate=True))
            except binascii.Error:
                return None
        if code == 5:
            return None
        return text or None
    cell = row.get("value")
    if not isinstance(cell, dict) or cell.get("v") is None:
        return None
    t, v = cell.get("t"), cell["v"]
    if t == 0:
        return _int_text(str(v))
    if t == 1:
        return format_float(float(v))
    if t == 2:
        return "true" if v is True or str(v).lower() == "true" else "false"
    if t == 3:
        return str(v) or None
    if t == 4:
        return _bytes_text(bytes.fromhex(v))
    return None


def timestamp_text(micros):
    secs, frac = divmod(micros, 1000000)
    days, rem = divmod(secs, 86400)
    try:
        date = time.gmtime(days * 86400)
    except (OverflowError, OSError, ValueError):
        return ""
    return "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ" % (date.tm_year, date.tm_mon, date.tm_mday, rem // 3600,
                                                    rem // 60 % 60, rem % 60, frac)


def normalize_key(text):
    return "".join(c.lower() for c in text if c.isascii() and c.isalnum())


def location_label(value):
    t = value.strip()
    if not t:
        return None
    try:
        parsed = json.loads(t)
    except ValueError:
        parsed = None
    if isinstance(parsed, dict):
        for name in ("formatted_address", "query"):
            s = parsed.get(name)
            if isinstance(s, str) and s.strip():
                return s.strip().lower()
        lat, lng = parsed.get("lat"), parsed.get("lng")
        if all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in (lat, lng)):
            return format_float(float(lat)) + ", " + format_float(float(lng))
    return t.lower()


# --- the ontology -------------------------------------------------------------
def _derive_type_name(key):
    rest = key[:-len("_instance")] if key.endswith("_instance") else key
    words = [w for w in re.split(r"[\s_-]+", rest) if w]
    return "".join(w[:1].upper() + w[1:].lower() for w in words) or key


class Ontology:
    def __init__(self, doc=None, path=None):
        self.path = path
        self.type_by_key = OrderedDict()
        self.key_by_type = {}
        self.type_by_norm_key = {}
        self.petioles = {}  # object key -> OrderedDict petiole -> definition
        self.id_prefix = {}
        self.description = {}
        self.id_leaf = {}
        objects = (doc or {}).get("objects") if isinstance(doc, dict) else None
        for key, obj in (objects or {}).items():
            obj = obj if isinstance(obj, dict) else {}
            petioles = obj.get("petiole") if isinstance(obj.get("petiole"), dict) else {}
            given = obj.get("ID").strip() if isinstance(obj.get("ID"), str) else ""
            has_id = petioles.get("hasId") if isinstance(petioles.get("hasId"), dict) else {}
            branch = has_id.get("ofBranch").strip() if isinstance(has_id.get("ofBranch"), str) else ""
            type_name = given or branch or _derive_type_name(key)
            self.type_by_key[key] = type_name
            self.key_by_type.setdefault(type_name, key)
            self.type_by_norm_key[normalize_key(key)] = type_name
            if given:
                self.id_leaf.setdefault(type_name, given)
            self.petioles[key] = OrderedDict((p, d if isinstance(d, dict) else {}) for p, d in petioles.items())
            prefix = obj.get("id_prefix")
            self.id_prefix[key] = prefix.strip() if isinstance(prefix, str) and len(prefix.strip()) == 2 \
                else type_name[:2].upper()
            self.description[type_name] = obj.get("description") or ""

    def canonical(self, object_key):
        return self.type_by_key.get(object_key, object_key)

    def object_key(self, name):
        """The object key of a type or object key name; None when the ontology knows neither."""
        if name in self.type_by_key:
            return name
        return self.key_by_type.get(name)


def ontology_path():
    path = os.environ.get("ONTOLOGY_PATH")
    if path and os.path.isfile(path):
        return path
    return os.path.join(os.path.dirname(os.path.abspath(storage_root())), "ontology", "base_ontology.json")


def load_ontology(path=None):
    path = path or ontology_path()
    try:
        with open(path, encoding="utf-8") as f:
            return Ontology(json.load(f), path)
    except (OSError, ValueError):
        return Ontology(None, path)


# --- one store ------------------------------------------------------------------
class Record:
    __slots__ = ("object_key", "instance_id", "instance_type", "version", "ts", "leaves", "history")

    def __init__(self, object_key, instance_id, instance_type, version, ts):
        self.object_key = object_key
        self.instance_id = instance_id
        self.instance_type = instance_type
        self.version = version
        self.ts = ts
        self.leaves = OrderedDict()  # petiole -> {"ofBranch", "values"}
        self.history = OrderedDict()  # version -> (ts, leaves)

    @property
    def key(self):
        return self.instance_type + "-" + self.instance_id

    def clone(self):
        """A copy to fold new rows into: readers keep the record they were given unchanged."""
        copy = Record(self.object_key, self.instance_id, self.instance_type, self.version, self.ts)
        copy.leaves = _copy_leaves(self.leaves)
        copy.history = OrderedDict((v, (ts, _copy_leaves(leaves))) for v, (ts, leaves) in self.history.items())
        return copy

    def archived(self):
        leaf = self.leaves.get(ARCHIVED)
        return bool(leaf) and any(v.lower() == "true" for v in leaf["values"])

    def classification(self):
        for name in CLASSIFICATION_LEAVES:
            leaf = self.leaves.get(name)
            if leaf and leaf["values"]:
                try:
                    return int(float(leaf["values"][0]))
                except ValueError:
                    pass
        return 0

    def petiole_order(self, ontology):
        known = ontology.petioles.get(self.object_key)
        order = [p for p in known if p in self.leaves] if known else []
        return order + [p for p in self.leaves if p not in order]

    def processed(self, ontology):
        """The record as the daemon's ProcessedInstance JSON, keys in its order."""
        out = OrderedDict()
        out["instanceType"] = self.instance_type
        out["instanceId"] = self.instance_id
        out["leafValues"] = OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])})
                                        for p, l in self.leaves.items())
        out["petioleOrder"] = self.petiole_order(ontology)
        out["idOfBranch"] = None
        out["version"] = self.version
        out["created_by_staff_id"] = None
        out["edited_by_staff_id"] = None
        text = timestamp_text(self.ts) if self.ts is not None else None
        out["timestamp"] = text
        out["createdAt"] = text
        if self.ts is not None:
            out["created_at_ms"] = int(self.ts / 1000)
        return out

    def petiole_answer(self):
        """{name: {ofBranch, value}}: single values as such, several as a list."""
        return OrderedDict((p, {"ofBranch": l["ofBranch"], "value": l["values"][0] if len(l["values"]) == 1
                                else list(l["values"])}) for p, l in self.leaves.items())


def _copy_leaves(leaves):
    return OrderedDict((p, {"ofBranch": l["ofBranch"], "values": list(l["values"])}) for p, l in leaves.items())


def _add_value(leaves, petiole, branch, text):
    leaf = leaves.get(petiole)
    if leaf is None:
        leaves[petiole] = {"ofBranch": branch, "values": [text]}
    elif text not in leaf["values"]:
        leaf["values"].append(text)


def _int_or(value, default):
    if value is None:
        return default
    try:
        return int(value)
    except (TypeError, ValueError):
        return default


class Store:
    """One store's folded instances and the views the routes read."""

    def __init__(self, store_id, root, ontology):
        self.id = store_id
        self.root = root
        self.ontology = ontology
        self.lock = threading.RLock()
        self.records = OrderedDict()  # key -> Record
        self.ipc_rows = []
        self._views = None

    @property
    def fragments_dir(self):
        return os.path.join(self.root, "fragments", self.id)

    @property
    def ipc_path(self):
        return os.path.join(self.root, "ipc", self.id + ".arrow")

    def load(self, writer=WRITER_CHILD):
        names = []
        try:
            names = sorted(n for n in os.listdir(self.fragments_dir) if n.rsplit(".", 1)[-1] == "parquet"
                           and not n.startswith("."))
        except OSError:
            pass
        for name in names:
            for row in writer.read(os.path.join(self.fragments_dir, name)):
                self.fold(row)
        if os.path.exists(self.ipc_path):
            for row in writer.read(self.ipc_path):
                self.fold(row)
                self.ipc_rows.append(_layout_b(row))

    def fold(self, row, touched=None):
        """Folds one row by the daemon's rules. With `touched` (the keys copied so far by this
        write), a record is copied before its first change, so answers being built keep theirs."""
        object_key, instance_id = row.get("object_key"), row.get("instance_id")
        if not object_key or not instance_id:
            return
        instance_type = self.ontology.canonical(object_key)
        version = _int_or(row.get("version"), 1)
        ts = _int_or(row.get("timestamp"), None)
        key = instance_type + "-" + instance_id
        text = display_text(row)
        petiole, branch = row.get("petiole_slot") or "", row.get("of_branch") or ""
        rec = self.records.get(key)
        if rec is not None and touched is not None and key not in touched:
            rec = self.records[key] = rec.clone()
            touched.add(key)
        if rec is None:
            rec = self.records[key] = Record(object_key, instance_id, instance_type, version, ts)
            if touched is not None:
                touched.add(key)
        elif version < rec.version:
            self._fold_history(rec, version, ts, petiole, branch, text)
            return
        elif version > rec.version:
            rec.version, rec.ts, rec.leaves = version, ts, OrderedDict()
        if text is not None:
            _add_value(rec.leaves, petiole, branch, text)
        self._fold_history(rec, version, ts, petiole, branch, text)

    @staticmethod
    def _fold_history(rec, version, ts, petiole, branch, text):
        if version not in rec.history:
            rec.history[version] = (ts, OrderedDict())
        if text is not None:
            _add_value(rec.history[version][1], petiole, branch, text)

    # -- views ------------------------------------------------------------------
    def views(self):
        with self.lock:
            if self._views is None:
                self._views = _Views(self)
            return self._views

    def live(self):
        return self.views().live

    def get(self, instance_type, instance_id, include_archived=False):
        object_key = self.ontology.object_key(instance_type)
        type_name = self.ontology.canonical(object_key) if object_key else instance_type
        rec = self.records.get(type_name + "-" + str(instance_id))
        if rec is None or (rec.archived() and not include_archived):
            return None
        return rec

    # -- writes -----------------------------------------------------------------
    def append(self, rows, writer=WRITER_CHILD):
        """Writes rows through the IPC file, bumps version.bin and announces the change."""
        with self.lock:
            rows = [_layout_b(r) for r in rows]
            kept = self.ipc_rows + rows
            writer.write(self.root, [{"path": "ipc/%s.arrow" % self.id, "format": "ipc", "rows": kept}])
            self.ipc_rows = kept
            touched = set()
            for row in rows:
                self.fold(row, touched)
            self._views = None
            bump_version(self.fragments_dir)
        announce(self.id)


def _layout_b(row):
    """A row in the union layout the stand-in keeps its IPC file in."""
    if "value_type" not in row:
        return row
    out = {k: row.get(k) for k in ("object_key", "instance_id", "version", "timestamp", "petiole_slot", "of_branch")}
    text = display_text(row)
    out["value"] = {"t": 3, "v": text}
    return out


def bump_version(fragments_dir):
    os.makedirs(fragments_dir, exist_ok=True)
    path = os.path.join(fragments_dir, "version.bin")
    try:
        with open(path, "rb") as f:
            raw = f.read(8)
        current = struct.unpack("<Q", raw)[0] if len(raw) == 8 else 0
    except OSError:
        current = 0
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(struct.pack("<Q", current + 1))
    os.replace(tmp, path)
    return current + 1


def announce(store_id):
    """Posts "graph:wal-updated" {storeId} to the daemon; a stand-in run alone has nowhere to post."""
    url = os.environ.get("INTERNAL_EVENT_URL")
    if not url:
        return
    parts = urllib.parse.urlsplit(url)
    body = json.dumps({"topic": "graph:wal-updated", "data": {"storeId": store_id}})
    try:
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
        conn.request("POST", parts.path or "/", body=body,
                     headers={"Content-Type": "application/json",
                              "X-Corvane-Service-Token": os.environ.get("CORVANE_SERVICE_TOKEN", "")})
        answer = conn.getresponse()
        answer.read()
        conn.close()
        if answer.status >= 300:
            sys.stderr.write("store: graph:wal-updated for %s answered %d\n" % (store_id, answer.status))
    except OSError as err:
        sys.stderr.write("store: graph:wal-updated for %s not delivered: %s\n" % (store_id, err))


class _Views:
    """What the reads need, built once per change: live records, graph, value index."""

    def __init__(self, store):
        ontology = store.ontology
        self.all = list(store.records.values())
        self.live = [r for r in self.all if not r.archived()]
        self.index = {r.key: i for i, r in enumerate(self.live)}
        self.adjacency = [[] for _ in self.live]
        self.links = []  # (from, to, petiole, branch)
        for i, rec in enumerate(self.live):
            for petiole, leaf in rec.leaves.items():
                branch = leaf["ofBranch"]
                target = ontology.type_by_norm_key.get(normalize_key(branch)) if branch.strip() else None
                if not target:
                    continue
                for v in leaf["values"]:
                    t = v.strip()
                    j = self.index.get(target + "-" + t) if t else None
                    if j is None:
                        continue
                    self.adjacency[i].append(j)
                    self.adjacency[j].append(i)
                    self.links.append((i, j, petiole, branch))
        self.values = OrderedDict()  # normalized branch SEP value -> [node]
        for i, rec in enumerate(self.live):
            for leaf in rec.leaves.values():
                if not leaf["ofBranch"].strip():
                    continue
                norm = normalize_key(leaf["ofBranch"])
                for v in leaf["values"]:
                    t = v.strip()
                    if not t:
                        continue
                    self.values.setdefault(norm + KEY_SEP + t, []).append(i)
                    if norm == "location":
                        label = location_label(t)
                        if label and label != t:
                            self.values.setdefault(norm + KEY_SEP + label, []).append(i)

    def holders(self, branch, value):
        norm = normalize_key(branch)
        if norm == "location":
            value = location_label(value) or ""
        return self.values.get(norm + KEY_SEP + value, [])


# --- all stores -------------------------------------------------------------------
class Stores:
    def __init__(self):
        self._lock = threading.Lock()
        self._stores = {}
        self._ontology = None
        self.created_labels = {}

    @property
    def ontology(self):
        with self._lock:
            if self._ontology is None:
                self._ontology = load_ontology()
            return self._ontology

    def get(self, store_id):
        if not valid_store_id(store_id):
            raise StoreError(400, "invalid store id")
        ontology = self.ontology
        with self._lock:
            store = self._stores.get(store_id)
            if store is None:
                store = self._stores[store_id] = Store(store_id, storage_root(), ontology)
                loading = True
            else:
                loading = False
            if loading:
                store.lock.acquire()
        if loading:
            try:
                store.load()
            except WriterError as err:
                sys.stderr.write("store: cannot read store %s: %s\n" % (store_id, err))
            finally:
                store.lock.release()
        with store.lock:
            return store

    def workspace_ids(self):
        try:
            names = sorted(os.listdir(os.path.join(storage_root(), "fragments")))
        except OSError:
            names = []
        ids = [n for n in names if valid_store_id(n) and n not in SYSTEM_STORES
               and os.path.isdir(os.path.join(storage_root(), "fragments", n))]
        if "default" not in ids:
            ids.insert(0, "default")
        return ids

    def label(self, store_id):
        return self.created_labels.get(store_id) or WORKSPACE_LABELS.get(store_id) or store_id

    def reset(self):
        with self._lock:
            self._stores.clear()
            self._ontology = None


STORES = Stores()
standin.on_reset(STORES.reset)


# --- users, clearance and protected values ------------------------------------------
def user_level(staff_id):
    """The clearance of a signed-in staff id: its User instance in store "auth" (by staff id or, for users
    that onboarding created, username); 0 when it has none."""
    auth = STORES.get("auth")
    for rec in auth.live():
        if rec.instance_type != "User":
            continue
        names = [rec.leaves.get(n) for n in ("staff_id", "hasUsername", "username")]
        if any(leaf and staff_id in leaf["values"] for leaf in names):
            level = rec.leaves.get("clearance_level")
            try:
                return max(0, min(5, int(float(level["values"][0])))) if level and level["values"] else 0
            except ValueError:
                return 0
    return 0


def resolve_hashes(hashes):
    wanted = {h.strip().lower() for h in hashes if isinstance(h, str) and _HEX64.fullmatch(h.strip())}
    out = {}
    if not wanted:
        return out
    for rec in STORES.get("auth").live():
        if rec.instance_type != "SsnRecord":
            continue
        digest = rec.leaves.get("hash")
        value = rec.leaves.get("value")
        if digest and value and digest["values"] and value["values"]:
            h = digest["values"][0].strip().lower()
            if h in wanted:
                out[h] = value["values"][0]
    return out


def protect_ssn(text):
    """An ssn value as stored: a 64-hex hash stays, a text becomes its SHA-256 (kept in store "auth")."""
    t = text.strip()
    if _HEX64.fullmatch(t):
        return t.lower(), None
    digest = hashlib.sha256(t.encode("utf-8")).hexdigest()
    return digest, t


# --- writes of the routes -------------------------------------------------------------
def now_micros():
    return time.time_ns() // 1000


def new_id(ontology, object_key):
    return ontology.id_prefix.get(object_key, object_key[:2].upper()) + secrets.token_hex(5)


def rows_for(object_key, instance_id, version, ts, leaves):
    rows = []
    for petiole, leaf in leaves.items():
        for v in leaf["values"]:
            rows.append({"object_key": object_key, "instance_id": instance_id, "version": version,
                         "timestamp": str(ts), "petiole_slot": petiole, "of_branch": leaf["ofBranch"],
                         "value": {"t": 3, "v": v}})
    return rows


def value_texts(value):
    items = value if isinstance(value, list) else [value]
    out = []
    for item in items:
        if item is None:
            continue
        text = item if isinstance(item, str) else json.dumps(item, separators=(",", ":"))
        if isinstance(item, bool):
            text = "true" if item else "false"
        elif isinstance(item, (int, float)):
            text = str(item)
        if text.strip() and text not in out:
            out.append(text)
    return out
