"""Assistant routes of the stand-in backend: scripted turns.

POST /api/apps/assistant/execute    a turn; the scenario is the payload's "scenario" (default ok)
POST /api/apps/assistant/continue   a continued turn; the scenario is approval_data's "scenario",
                                    else the injection text when it names one, else "resumed"
POST /api/apps/assistant/cancel/<conversation_id>
                                    200; 500 for ids starting "no"; answers 10 s late for "hang";
                                    ends an "idle" turn of that conversation

Scenarios:
  ok         every event the desktop relays (an "error" among them), an unknown one, then
             done {"status": "completed", "answer": "A", "total_rounds": 2}
  approval   a token, approval_requested, then done {"status": "awaiting_approval", "total_rounds": 1}
  resumed    a token, then done {"status": "completed", "answer": "resumed from round <n>", ...}
  nostatus   done {}
  error_only an "error" event, no done
  split      a "done" whose text is cut inside a character between two chunks
  http502    answers 502
  idle       a token, then nothing until a second after the conversation is cancelled (at most 30 s)

CRV_STANDIN_AGENT_LOG=<file> gets one JSON line per request of these routes:
{method, target, headers: [[name, value], ...], body: raw body text}.
"""
import json
import threading
import time
from urllib.parse import unquote

from backend.routes.a_pipeline_phases import log_request

# Every event name the desktop program re-emits for a turn, in the order of its table ("done" last).
RELAYED = [
    "token", "injection", "suggestions", "session_meta", "ui_projection", "round_complete", "tool_call_start",
    "tool_call_result", "tool_call_progress", "tool_call_args_delta", "approval_requested", "error",
]

_CANCELLED = set()
_LOCK = threading.Lock()


def _event(name, data):
    return "event: %s\ndata: %s\n\n" % (name, json.dumps(data, separators=(",", ":"), ensure_ascii=False))


def _run(request, scenario, conversation_id, from_round=None):
    if scenario == "http502":
        return 502, {"detail": "scripted bad gateway"}
    stream = request.start_sse()
    if scenario == "ok":
        for i, name in enumerate(RELAYED):
            data = {"message": "recovered", "i": i} if name == "error" else {"i": i, "name": name}
            stream.write(_event(name, data))
            if name == "token":
                stream.write(_event("foo", {"unknown": True}))
        stream.write(_event("done", {"status": "completed", "answer": "A", "total_rounds": 2}))
    elif scenario == "approval":
        stream.write(_event("token", {"text": "may I?"}))
        stream.write(_event("approval_requested", {"tool": "send_mail", "round": 1}))
        stream.write(_event("done", {"status": "awaiting_approval", "total_rounds": 1}))
    elif scenario == "nostatus":
        stream.write(_event("done", {}))
    elif scenario == "error_only":
        stream.write(_event("error", {"message": "M"}))
    elif scenario == "split":
        text = _event("done", {"status": "completed", "answer": "caf\u00e9", "total_rounds": 1}).encode("utf-8")
        cut = text.index("\u00e9".encode("utf-8")) + 1
        stream.write(text[:cut])
        time.sleep(0.2)
        stream.write(text[cut:])
    elif scenario == "idle":
        stream.write(_event("token", {"text": "thinking"}))
        end = time.monotonic() + 30
        while time.monotonic() < end:
            with _LOCK:
                if conversation_id in _CANCELLED:
                    # the desktop's own cancel signal is seen first; the stream then ends a little later
                    end = min(end, time.monotonic() + 1.0)
            time.sleep(0.05)
    else:  # resumed
        stream.write(_event("token", {"text": "resuming"}))
        stream.write(_event("done", {"status": "completed", "answer": "resumed from round %s" % from_round,
                                     "total_rounds": (from_round or 0) + 1}))
    stream.end()
    return None


def execute(request):
    raw = request.body
    log_request(request, raw)
    try:
        payload = json.loads(raw or b"null")
    except ValueError:
        payload = None
    scenario = "ok"
    conversation_id = None
    if isinstance(payload, dict):
        scenario = payload.get("scenario") or "ok"
        conversation_id = payload.get("conversation_id")
    return _run(request, scenario, conversation_id)


def continue_turn(request):
    raw = request.body
    log_request(request, raw)
    try:
        body = json.loads(raw or b"null")
    except ValueError:
        return 400, {"detail": "body is not JSON"}
    approval = body.get("approval_data")
    scenario = "resumed"
    if isinstance(approval, dict) and approval.get("scenario"):
        scenario = approval["scenario"]
    elif body.get("injection") in ("ok", "approval", "nostatus", "error_only", "http502", "idle"):
        scenario = body["injection"]
    return _run(request, scenario, body.get("conversation_id"), body.get("from_round"))


def cancel(request):
    log_request(request, request.body)
    conversation_id = unquote(request.match.group("conversation_id"))
    with _LOCK:
        _CANCELLED.add(conversation_id)
    if conversation_id.startswith("hang"):
        time.sleep(10)
    if conversation_id.startswith("no"):
        return 500, {"detail": "scripted cancel failure"}
    return 200, {"cancelled": True}


ROUTES = [
    ("POST", r"/api/apps/assistant/execute", execute),
    ("POST", r"/api/apps/assistant/continue", continue_turn),
    ("POST", r"/api/apps/assistant/cancel/(?P<conversation_id>[^/]+)", cancel),
]
