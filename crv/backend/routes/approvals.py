"""Write approvals of a paused agent run (task ids arrive percent-encoded as one path segment).

GET  /api/apps/workflows/<task>/pre-executed     {entries: {fc_id: {is_error, result, instance_id, model_name,
                                                  object_key, version}}}: the writes approve-one carried out
POST /api/apps/workflows/<task>/approve-one      {fc_id, tool_name, tool_args} -> the same fields; the write goes
                                                  into the store the task's latest run was started in (else the
                                                  request's X-Zentha-Store) through the store's write path,
                                                  so the daemon's graph routes show it
POST /api/apps/workflows/<task>/approve          {decision_note, adjusted_args?, deferred_decisions?}
                                                  -> {resume: {task_id, agent_id, session_dir, from_round, injection}}
POST /api/apps/workflows/<task>/reject           {decision_note} -> {ok: true}
POST /api/apps/workflows/<task>/answer-question  {answers, cancelled} -> {resume} (the continuation scenario)

zentha_write arguments: {object_key, petioles: {name: value}, instance_id?} or {records: [such objects]}.
"""
import json
import threading
from collections import OrderedDict
from urllib.parse import unquote

from backend import agent_runs, standin, store as st, validate
from backend.fragments import WriterError
from backend.routes import chats

_lock = threading.Lock()
_entries = {}


@standin.on_reset
def _reset():
    with _lock:
        _entries.clear()


def _task(request):
    return unquote(request.match.group("task"))


def pre_executed(request):
    with _lock:
        return 200, {"entries": dict(_entries.get(_task(request), {}))}


def _leaf_value(value):
    if isinstance(value, dict) and "value" in value:
        value = value["value"]
    return st.value_texts(value)


def _write_record(store, record):
    ontology = store.ontology
    object_key = ontology.object_key(record.get("object_key") or "")
    if object_key is None:
        raise st.StoreError(404, "Unknown instance type: %s" % record.get("object_key"))
    petioles = record.get("petioles") if isinstance(record.get("petioles"), dict) else {}
    known = ontology.petioles.get(object_key, {})
    leaves = OrderedDict()
    for name, value in petioles.items():
        texts = _leaf_value(value)
        if texts:
            leaves[name] = {"ofBranch": known.get(name, {}).get("ofBranch") or "text", "values": texts}
    leaves[st.CLASSIFICATION] = {"ofBranch": "classification", "values": ["0"]}
    instance_id = record.get("instance_id") if isinstance(record.get("instance_id"), str) else ""
    version = 1
    if instance_id:
        current = store.get(object_key, instance_id)
        if current is None:
            raise st.StoreError(404, "No %s with id %s" % (object_key, instance_id))
        version = current.version + 1
        merged = OrderedDict((k, {"ofBranch": v["ofBranch"], "values": list(v["values"])})
                             for k, v in current.leaves.items())
        merged.update(leaves)
        leaves = merged
    else:
        instance_id = st.new_id(ontology, object_key)
    store.append(st.rows_for(object_key, instance_id, version, st.now_micros(), leaves))
    rec = store.get(object_key, instance_id)
    return {"is_error": False, "result": json.dumps({"ok": True, "instance_id": instance_id}),
            "instance_id": instance_id, "model_name": rec.instance_type, "object_key": object_key,
            "version": rec.version}


def approve_one(request):
    body = validate.json_body(request, required=("fc_id", "tool_args"))
    args = body["tool_args"] if isinstance(body["tool_args"], dict) else {}
    records = args.get("records") if isinstance(args.get("records"), list) and args["records"] else [args]
    # the run's own store: the approving request may come from a page showing another one
    store_id = agent_runs.store_of(_task(request)) or (request.headers.get("X-Zentha-Store") or "").strip() or "default"
    try:
        store = st.STORES.get(store_id)
        entry = None
        for record in records:
            entry = _write_record(store, record if isinstance(record, dict) else {})
    except (st.StoreError, WriterError) as err:
        entry = {"is_error": True, "result": "write failed: %s" % getattr(err, "detail", err), "instance_id": None,
                 "model_name": None, "object_key": None, "version": None}
    with _lock:
        _entries.setdefault(_task(request), {})[str(body["fc_id"])] = entry
    return 200, entry


def approve(request):
    validate.json_body(request)
    task = _task(request)
    chats.settle_decision(task)
    return 200, {"resume": {"task_id": task, "agent_id": "ui_continue",
                            "session_dir": "%s/sessions/%s" % (st.storage_root(), task.replace("/", "_")),
                            "from_round": 1, "injection": None}}


def reject(request):
    validate.json_body(request)
    chats.settle_decision(_task(request))
    return 200, {"ok": True}


def answer_question(request):
    validate.json_body(request, required=("cancelled",))
    task = _task(request)
    return 200, {"resume": {"task_id": task, "agent_id": "ui_continue",
                            "session_dir": "%s/sessions/%s" % (st.storage_root(), task.replace("/", "_")),
                            "from_round": 1, "injection": "answered"}}


_T = r"/api/apps/workflows/(?P<task>[^/]+)"
ROUTES = [
    ("GET", _T + "/pre-executed", pre_executed),
    ("POST", _T + "/approve-one", approve_one),
    ("POST", _T + "/approve", approve),
    ("POST", _T + "/reject", reject),
    ("POST", _T + "/answer-question", answer_question),
]
