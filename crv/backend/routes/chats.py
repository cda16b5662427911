"""Multi-agent chats of the stand-in, the agent roster and the configured providers.

GET   /api/apps/chats                         {chats: [{conv_id, title, agent_ids, agent_status, last_active}]}
POST  /api/apps/chats                         {title, agent_ids, moderator_id, initial_message, opener_provider?,
                                              opener_model?, attached_documents?} -> {chat}; tests may name the
                                              id with "conv_id" (ids with "/" then arrive percent-encoded)
GET   /api/apps/chats/<id>                    {chat: {... transcript, moderator_decisions, human_injections, final}}
POST  /api/apps/chats/<id>/archive | cancel   {ok: true}
POST  /api/apps/chats/<id>/inject             {text, mentions, provider?, model?, agent_ids?, attached_documents?}
PATCH /api/apps/chats/<id>/participants       {operations: [{op: add|remove|promote_moderator, agent_id}]}
POST  /api/apps/chats/<id>/dispatch           the prepared run {task_id "chat-<id>", agent_id, session_dir,
                                              agent_ids, moderator_id, resume, instance_id}
POST  /api/apps/chats/<id>/branch             {from_injection_id, text, ...} -> a prepared run of a new branch
GET   /api/apps/chats/<id>/branches           {by_injection: {injection id: [branch, ...]}}
POST  /api/apps/chats/<id>/active-branch      {run_name}
POST  /api/apps/chats/<id>/answer-question    {answers, cancelled} -> {redispatch: true}, or {resume} for chat
                                              ids beginning "resume"
GET   /api/apps/chats/mention-search?q=&limit=8   {instances, instance_types, leaf_types}
GET   /api/apps/agent/roster                  {agents: [{id, name, role, is_system, ontology_binding}]}
GET   /api/apps/assistant/configured-providers    {provider: true|false}
Unknown chats answer 404 {"detail": "Chat not found"}. The chat's moderator id picks the round-table
scenario of its runs (routes/agent.py), so a chat moderated by "ui_rt_chat" streams a whole table.

Round-table scenarios added to backend/agent_runs:
  ui_rt_chat       a two-agent table: started, injection, two turns with tokens, usage and cost, a
                   decision, participants changed, a summary, the synthesis, done
  ui_rt_question   a question with two questions; done "awaiting_user_input"
  ui_rt_approval   a gated zentha_write, two deferred zentha_write calls and one other call; done
                   "awaiting_approval"
  ui_rt_error_dict an error whose message is a printed dictionary with single-quoted keys; done failed
  ui_rt_traceback  an error whose message carries a traceback; done failed
  ui_rt_look       a table whose turns carry the melody's three notes and the two directives and a tool
                   call answering JSON, then a live turn whose code tool has written to stderr and whose
                   browser tool has sent a frame; the run stays live (keep-alive comments) until the
                   client leaves, 40 minutes at most
"""
import base64
import json
import secrets
import struct
import threading
import time
import zlib
from urllib.parse import unquote

from backend import agent_runs, standin, store as st, validate
from backend.app import HTTPError

_lock = threading.Lock()
_chats = {}
_order = []

ROSTER = [
    {"id": "ui_rt_chat", "name": "Ada Lovelace", "role": "moderator", "is_system": False, "ontology_binding": None},
    {"id": "ui_helper", "name": "Grace Hopper", "role": "analyst", "is_system": False, "ontology_binding": None},
    {"id": "ui_rt_question", "name": "Quinn Asker", "role": "interviewer", "is_system": False,
     "ontology_binding": None},
    {"id": "ui_rt_approval", "name": "Wren Writer", "role": "recorder", "is_system": False, "ontology_binding": None},
]
NAMES = {a["id"]: a["name"] for a in ROSTER}
NAMES["ui_rt_look"] = "Lin Ledger"  # moderates the look chat only, so the roster stays as the pickers know it


@standin.on_reset
def _reset():
    with _lock:
        _chats.clear()
        del _order[:]


def _iso():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def _chat(request):
    conv_id = unquote(request.match.group("conv_id"))
    chat = _chats.get(conv_id)
    if chat is None or chat.get("archived"):
        raise HTTPError(404, {"detail": "Chat not found"})
    return chat


def _texts(value):
    return [v for v in value if isinstance(v, str) and v.strip()] if isinstance(value, list) else []


def _injection(body, consumed):
    inj = {"injection_id": "inj-%s" % secrets.token_hex(4), "text": body.get("text") or "", "kind": "prompt",
           "injected_at": _iso(), "injected_by": "S-1001", "consumed": consumed}
    for name in ("provider", "model"):
        if isinstance(body.get(name), str):
            inj[name] = body[name]
    for name in ("agent_ids", "attached_documents"):
        if isinstance(body.get(name), list):
            inj[name] = body[name]
    return inj


def _session_dir(conv_id):
    return "%s/sessions/chat-%s" % (st.storage_root(), conv_id.replace("/", "_"))


def _prepared(chat, run_name=None):
    return {"task_id": "chat-%s" % chat["conv_id"], "agent_id": chat["moderator_id"],
            "session_dir": _session_dir(chat["conv_id"]) + ("/" + run_name if run_name else ""),
            "agent_ids": list(chat["agent_ids"]), "moderator_id": chat["moderator_id"],
            "resume": bool(chat["transcript"]), "instance_id": chat.get("instance_id")}


def list_chats(request):
    with _lock:
        rows = [_chats[i] for i in _order if not _chats[i].get("archived")]
        return 200, {"chats": [{k: c[k] for k in ("conv_id", "title", "agent_ids", "agent_status", "last_active")}
                               for c in rows]}


def create_chat(request):
    body = validate.json_body(request, required=("title", "agent_ids", "moderator_id", "initial_message"))
    conv_id = body.get("conv_id") if isinstance(body.get("conv_id"), str) and body["conv_id"] else \
        "c-%s" % secrets.token_hex(5)
    agents = _texts(body.get("agent_ids"))
    chat = {"conv_id": conv_id, "title": body["title"], "title_user_edited": False, "agent_ids": agents,
            "moderator_id": body["moderator_id"], "agent_status": "idle", "current_run": None,
            "instance_id": None, "transcript": [], "moderator_decisions": [], "human_injections": [],
            "final": None, "last_active": _iso(), "branches": {}, "active_run": None}
    if isinstance(body.get("initial_message"), str) and body["initial_message"].strip() \
            or _texts(body.get("attached_documents")):
        first = dict(body, text=body.get("initial_message") or "")
        if body.get("opener_provider"):
            first["provider"] = body["opener_provider"]
        if body.get("opener_model"):
            first["model"] = body["opener_model"]
        chat["human_injections"].append(_injection(first, True))
    with _lock:
        _chats[conv_id] = chat
        if conv_id not in _order:
            _order.insert(0, conv_id)
    return 200, {"chat": _public(chat)}


def _public(chat):
    return {k: v for k, v in chat.items() if k not in ("archived", "branches", "active_run")}


def get_chat(request):
    with _lock:
        return 200, {"chat": _public(_chat(request))}


def archive(request):
    with _lock:
        _chat(request)["archived"] = True
    return 200, {"ok": True}


def cancel(request):
    with _lock:
        _chat(request)["agent_status"] = "cancelled"
    return 200, {"ok": True}


def inject(request):
    body = validate.json_body(request, required=("text",))
    with _lock:
        chat = _chat(request)
        inj = _injection(body, chat["agent_status"] != "running")
        chat["human_injections"].append(inj)
        chat["last_active"] = _iso()
    return 200, {"ok": True, "injection_id": inj["injection_id"], "queued": not inj["consumed"]}


def participants(request):
    body = validate.json_body(request, required=("operations",))
    with _lock:
        chat = _chat(request)
        for op in body["operations"] if isinstance(body["operations"], list) else []:
            agent = op.get("agent_id") if isinstance(op, dict) else None
            if not isinstance(agent, str):
                continue
            kind = op.get("op")
            if kind == "add" and agent not in chat["agent_ids"]:
                chat["agent_ids"].append(agent)
            elif kind == "remove" and agent in chat["agent_ids"]:
                chat["agent_ids"].remove(agent)
            elif kind == "promote_moderator":
                chat["moderator_id"] = agent
                if agent not in chat["agent_ids"]:
                    chat["agent_ids"].insert(0, agent)
        return 200, {"agent_ids": chat["agent_ids"], "moderator_id": chat["moderator_id"]}


def dispatch(request):
    with _lock:
        chat = _chat(request)
        chat["agent_status"] = "running"
        return 200, _prepared(chat)


def branch(request):
    body = validate.json_body(request, required=("from_injection_id", "text"))
    with _lock:
        chat = _chat(request)
        source = body["from_injection_id"]
        versions = chat["branches"].setdefault(source, [])
        if not versions:
            versions.append({"version_index": 1, "is_active": False, "owned_injection_id": source,
                             "run_name": "run-1", "created_at": _iso()})
        inj = _injection(body, True)
        run_name = "run-%d" % (len(versions) + 1)
        for v in versions:
            v["is_active"] = False
        versions.append({"version_index": len(versions) + 1, "is_active": True,
                         "owned_injection_id": inj["injection_id"], "run_name": run_name, "created_at": inj["injected_at"]})
        chat["human_injections"].append(inj)
        chat["agent_status"] = "running"
        return 200, _prepared(chat, run_name)


def branches(request):
    with _lock:
        return 200, {"by_injection": _chat(request)["branches"]}


def active_branch(request):
    body = validate.json_body(request, required=("run_name",))
    with _lock:
        chat = _chat(request)
        for versions in chat["branches"].values():
            for v in versions:
                v["is_active"] = v["run_name"] == body["run_name"]
        return 200, {"ok": True, "run_name": body["run_name"]}


def answer_question(request):
    validate.json_body(request, required=("cancelled",))
    with _lock:
        chat = _chat(request)
        if chat["conv_id"].startswith("resume"):
            return 200, {"resume": {"task_id": "chat-%s" % chat["conv_id"], "agent_id": "ui_continue",
                                    "session_dir": _session_dir(chat["conv_id"]), "from_round": 1,
                                    "injection": "answered"}}
        return 200, {"redispatch": True}


def mention_search(request):
    q = (request.params.get("q") or [""])[-1].lower()
    limit = validate.int_param(request, "limit", 8, 1, 50)
    instances = [{"instance_id": a["id"], "instance_type": "Agent", "label": a["name"]} for a in ROSTER
                 if q in a["name"].lower()][:limit]
    types = [t for t in ("Person", "Company", "Project", "Document") if q in t.lower()][:limit]
    leaves = [t for t in ("name", "email", "role") if q in t][:limit]
    return 200, {"instances": instances, "instance_types": types, "leaf_types": leaves}


def roster(request):
    return 200, {"agents": ROSTER}


def configured_providers(request):
    return 200, {"gemini": False, "openai": True, "anthropic": False, "xai": False, "deepseek": False}


# --- round-table scenarios ------------------------------------------------------------------------
def _record(r, **fields):
    """What the backend keeps of a chat's run once it ends: its status, turns and last outcome."""
    conv_id = r.task[len("chat-"):] if r.task.startswith("chat-") else None
    with _lock:
        chat = _chats.get(conv_id) if conv_id else None
        if chat is None:
            return
        for name in ("transcript", "moderator_decisions"):
            chat[name] = chat[name] + fields.pop(name, [])
        chat.update(fields)
        chat["current_run"] = (chat["current_run"] or 0) + 1
        chat["last_active"] = _iso()


def settle_decision(task):
    """A decided approval ends the wait of the chat whose run asked for it."""
    conv_id = task[len("chat-"):] if task.startswith("chat-") else None
    with _lock:
        chat = _chats.get(conv_id) if conv_id else None
        if chat is not None and chat["agent_status"] == "awaiting_approval":
            chat["agent_status"] = "completed"
            chat["final"] = None


def _turn_record(number, speaker, role, text, usage):
    return {"turn": number, "speaker_id": speaker, "speaker_role": role, "speaker_name": NAMES.get(speaker, speaker),
            "started_at": _iso(), "ended_at": _iso(), "thought": text, "tool_calls": [], "status": "completed",
            "is_human": False, "is_summary": False, "is_synthesis": role == "moderator (synthesis)", "usage": usage,
            "cost_estimate": {"usd_total": 0.0004 * number, "model": "stand-in"}}


def _turn(r, number, speaker, role, pieces, usage, engine_round=None):
    name = NAMES.get(speaker, speaker)
    r.send("turn_started", turn=number, speaker_id=speaker, speaker_role=role, speaker_name=name)
    for piece in pieces:
        r.send("token", delta=piece, speaker_id=speaker)
        time.sleep(0.02)
    r.send("turn_complete", turn=number, speaker_id=speaker, speaker_role=role, speaker_name=name,
           thought="".join(pieces), tool_calls=[], status="completed", synthesis=role == "moderator (synthesis)",
           usage=usage, cost_estimate={"usd_total": 0.0004 * number, "model": "stand-in"},
           engine_round=engine_round or number)


def _started(r, helper="ui_helper"):
    r.session_meta()
    r.send("round_table_started", moderator_id=r.agent,
           participants=[{"agent_id": r.agent, "name": NAMES.get(r.agent, r.agent)},
                         {"agent_id": helper, "name": NAMES.get(helper, helper)}])


def rt_chat(r):
    _started(r)
    r.send("human_injection", injection_id="inj-live-1", text="Compare the two plans.", kind="prompt",
           injected_at=agent_runs._iso(), injected_by="S-1001", agent_ids=[r.agent])
    _turn(r, 1, r.agent, "moderator", ["Plan A ", "is cheaper."], {"prompt_tokens": 120, "completion_tokens": 30})
    r.send("moderator_decision", after_turn=1, next_speaker="ui_helper", reasoning="Ask the analyst.",
           terminate=False, router="llm")
    _turn(r, 2, "ui_helper", "participant", ["Plan B ", "is faster."], {"prompt_tokens": 150, "completion_tokens": 40})
    r.send("participants_changed", agent_ids=[r.agent, "ui_helper"], moderator_id=r.agent)
    r.send("transcript_summarized", summary="A is cheaper, B is faster.")
    r.send("synthesis_started", moderator_id=r.agent, after_turn=2)
    _turn(r, 3, r.agent, "moderator (synthesis)", ["Choose ", "by budget."], {"prompt_tokens": 200, "completion_tokens": 20})
    r.send("moderator_decision", after_turn=3, next_speaker=None, reasoning="Done.", terminate=True, router="llm")
    _record(r, agent_status="completed", final=None, transcript=[
        _turn_record(1, r.agent, "moderator", "Plan A is cheaper.", {"prompt_tokens": 120, "completion_tokens": 30}),
        _turn_record(2, "ui_helper", "participant", "Plan B is faster.", {"prompt_tokens": 150, "completion_tokens": 40}),
        _turn_record(3, r.agent, "moderator (synthesis)", "Choose by budget.", {"prompt_tokens": 200, "completion_tokens": 20})],
        moderator_decisions=[{"after_turn": 1, "next_speaker": "ui_helper", "router": "llm", "terminate": False},
                             {"after_turn": 3, "next_speaker": None, "router": "llm", "terminate": True}])
    r.done(total_rounds=3)


def rt_question(r):
    _started(r)
    r.send("user_input_requested", fc_id="fc-q-%s" % r.task, tool_name="ask_user", intro="Two things first:",
           questions=[{"id": "scope", "prompt": "Which scope?", "multi_select": False, "allow_custom": True,
                       "options": [{"id": "all", "label": "Everything"}, {"id": "mine", "label": "Only mine"}]},
                      {"id": "fmt", "prompt": "Which formats?", "multi_select": True, "allow_custom": True,
                       "options": [{"id": "pdf", "label": "PDF"}, {"id": "csv", "label": "CSV"}]}],
           agent_thought="I need the scope.", speaker_id=r.agent, turn=1)
    r.send("round_table_paused", reason="awaiting_user_input")
    _record(r, agent_status="awaiting_user_input")
    r.done("awaiting_user_input", total_rounds=1)


def write_args(name, email=None):
    petioles = {"name": name}
    if email:
        petioles["email"] = email
    return {"object_key": "person_instance", "petioles": petioles}


def rt_approval(r):
    _started(r)
    t = r.task
    gated = {"tool_name": "zentha_write", "tool_args": write_args("Grace Gated %s" % t, "grace@example.test"),
             "agent_thought": "The user listed them.", "fc_id": "fc-gated", "pending_after_approval": [
                 {"id": "fc-def-1", "name": "zentha_write", "args": write_args("Alan Deferred %s" % t)},
                 {"id": "fc-search", "name": "web_search", "args": {"query": "people"}},
                 {"id": "fc-def-2", "name": "zentha_write", "args": write_args("Edsger Deferred %s" % t)}]}
    r.send("approval_requested", approval_request_id="apr-%s" % t, action_description="Create three people",
           risk_level="medium", context_summary="Three new people", **gated)
    r.send("round_table_paused", reason="awaiting_approval")
    _record(r, agent_status="awaiting_approval", final=gated)
    r.done("awaiting_approval", total_rounds=1)


def rt_error_dict(r):
    _started(r)
    r.send("error", message="{'error': {'message': 'Rate limit reached for model', 'code': 429}}")
    _record(r, agent_status="failed")
    r.done("failed", error="{'error': {'message': 'Rate limit reached for model', 'code': 429}}", total_rounds=0)


def rt_traceback(r):
    _started(r)
    text = ("Traceback (most recent call last):\n  File \"engine.py\", line 12, in run\n    step()\n"
            "ValueError: the moderator returned nothing")
    r.send("error", message=text)
    _record(r, agent_status="failed")
    r.done("failed", error=text, total_rounds=0)


def _png(width, height, rgb):
    """A plain picture of one colour, as base64 PNG: the browser tool's frame."""
    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    return base64.b64encode(png).decode("ascii")


LEDGER = {"ok": True, "ledger": "March", "rows": 42, "total": 191964.03, "balanced": False, "missing": None,
          "source": "https://bank.example.test/statements/2025-03", "accounts": ["operating", "payroll"]}
RECONCILE_CODE = "import csv, sys\nrows = list(csv.DictReader(open('march.csv')))\nprint(len(rows), 'rows')"
LOOK_LIVE_S = 2400


def rt_look(r):
    helper = "ui_helper"
    _started(r, helper)
    r.send("score", melody=["T", "A", "R"])
    r.send("note_start", index=0, note="T", speaker_id=r.agent)
    _turn(r, 1, r.agent, "moderator", ["The March ledger ", "and the bank statement disagree; ", "let us find where."],
          {"prompt_tokens": 90, "completion_tokens": 20}, engine_round=1)
    r.send("moderator_decision", after_turn=1, next_speaker=helper, reasoning="The analyst holds the ledger.",
           terminate=False, router="llm")
    r.send("note_start", index=1, note="A", speaker_id=helper)
    _turn(r, 2, helper, "participant", ["I will reconcile ", "the two accounts."],
          {"prompt_tokens": 120, "completion_tokens": 10}, engine_round=1)
    r.send("note_start", index=2, note="R", speaker_id=r.agent)
    _turn(r, 3, r.agent, "moderator", ["Then look at ", "the payroll account first."],
          {"prompt_tokens": 160, "completion_tokens": 12}, engine_round=1)
    # the tool call comes last of the finished turns, so that its answer unfolded still ends above the composer
    ledger = json.dumps(LEDGER)
    call = {"name": "reconcile_accounts", "arguments": {"month": "2025-03"}, "result": ledger, "is_error": False,
            "duration_ms": 840, "bytes": len(ledger)}
    name = NAMES[helper]
    r.send("turn_started", turn=4, speaker_id=helper, speaker_role="participant", speaker_name=name)
    r.send("tool_call_start", id="look-ledger", tool_name=call["name"], args=call["arguments"],
           started_at=agent_runs._now_ms())
    r.send("tool_call_result", id="look-ledger", tool_name=call["name"], result=ledger, is_error=False, duration_ms=840)
    r.send("turn_complete", turn=4, speaker_id=helper, speaker_role="participant", speaker_name=name,
           thought="[address] to: Lin Ledger\nPayroll paid twice on 14 March.", tool_calls=[call], status="completed",
           synthesis=False, usage={"prompt_tokens": 170, "completion_tokens": 30}, cost_estimate=None, engine_round=1)
    _turn(r, 5, helper, "participant", ["[stop]\n", "Nothing more from me on the ledger."],
          {"prompt_tokens": 175, "completion_tokens": 10}, engine_round=1)
    r.send("turn_started", turn=6, speaker_id=r.agent, speaker_role="moderator", speaker_name=NAMES[r.agent])
    r.send("token", delta="Checking the statement against the payroll export.", speaker_id=r.agent)
    r.send("tool_call_start", id="look-code", tool_name="execute_lab_code", args={"code": RECONCILE_CODE},
           started_at=agent_runs._now_ms())
    for stream, chunk in (("stdout", "42 rows\n"), ("stderr", "warning: 2 rows have no date and were skipped\n")):
        r.send("tool_call_progress", id="look-code", tool_name="execute_lab_code", stream=stream, chunk=chunk,
               elapsed_ms=3000)
    r.send("tool_call_start", id="look-web", tool_name="browser_navigate",
           args={"url": "https://bank.example.test/statements"}, started_at=agent_runs._now_ms())
    r.send("tool_call_progress", id="look-web", tool_name="browser_navigate", stream="browser_frame",
           chunk=_png(320, 180, (226, 232, 240)), browser_url="https://bank.example.test/statements",
           browser_title="Statements", browser_session_key="bs-look", elapsed_ms=2000)
    deadline = time.monotonic() + LOOK_LIVE_S
    while time.monotonic() < deadline:
        time.sleep(1)
        r.raw(": keep-alive\n\n")  # fails once the client has gone


agent_runs.SCENARIOS.update({"ui_rt_chat": rt_chat, "ui_rt_question": rt_question, "ui_rt_approval": rt_approval,
                             "ui_rt_error_dict": rt_error_dict, "ui_rt_traceback": rt_traceback,
                             "ui_rt_look": rt_look})

_ID = r"(?P<conv_id>[^/]+)"
ROUTES = [
    ("GET", r"/api/apps/chats", list_chats),
    ("POST", r"/api/apps/chats", create_chat),
    ("GET", r"/api/apps/chats/mention-search", mention_search),
    ("GET", r"/api/apps/chats/%s" % _ID, get_chat),
    ("POST", r"/api/apps/chats/%s/archive" % _ID, archive),
    ("POST", r"/api/apps/chats/%s/cancel" % _ID, cancel),
    ("POST", r"/api/apps/chats/%s/inject" % _ID, inject),
    ("PATCH", r"/api/apps/chats/%s/participants" % _ID, participants),
    ("POST", r"/api/apps/chats/%s/dispatch" % _ID, dispatch),
    ("POST", r"/api/apps/chats/%s/branch" % _ID, branch),
    ("GET", r"/api/apps/chats/%s/branches" % _ID, branches),
    ("POST", r"/api/apps/chats/%s/active-branch" % _ID, active_branch),
    ("POST", r"/api/apps/chats/%s/answer-question" % _ID, answer_question),
    ("GET", r"/api/apps/agent/roster", roster),
    ("GET", r"/api/apps/assistant/configured-providers", configured_providers),
]
