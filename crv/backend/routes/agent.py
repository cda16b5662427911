"""Agent routes of the stand-in backend: short scripted runs chosen by the agent id.

POST /api/apps/agent/execute      single-agent run   (scenario: body "agent_id")
POST /api/apps/agent/round-table  round table        (scenario: body "moderator_id")
POST /api/apps/agent/continue     continuation       (scenario: body "agent_id"; a "ui_" run goes on in the
                                                       store its task's latest run was started in)
POST /api/apps/workflows/<task_id>/cancel            200; 500 for ids starting "no"; 10 s late for "hang"
GET  /api/apps/workflows/<task_id>/status            {task_id, store}: the store the task's latest run was started
                                                      in, as the backend knows its task's store (a page loaded while
                                                      the run waits asks it before it continues the run); store null
                                                      for a task no run was started for (a plain answer, not a 404:
                                                      the page asks it in the ordinary course, and a browser reports
                                                      every 404 on its console)
POST /api/apps/workflows/<workflow_id>/dispatch      the run preparation (backend/agent_runs.prepare_workflow)
POST /api/apps/browser/kill {session_key}            {ok: true}

Scenarios (any other agent id runs "ok"):
  ok                 every event the desktop relays, an unknown one, then done (completed, inst-1, 2 rounds);
                     round files 001.json and 002.json go into an existing absolute session_dir
  slow               a token every 100 ms for a second, then done
  done_failed / done_completed_error / done_empty / done_array
  rounds_negative / rounds_fraction / rounds_huge    done variants
  error_only / error_nomsg / error_then_done
  parse_edge         blocks the parser must drop or keep as they are
  split              a block in two chunks, two blocks in one chunk
  utf8_split         a character cut between two chunks
  nonutf8            a chunk that is not UTF-8, then the run goes on
  http503            answers 503
  idle               session_meta, then nothing but keep-alive comments until the client leaves
  done_open          done, then the stream stays open for 2 s
  readerr            a token, then the connection closes without ending the body
  ui_*               the interface's runs, whose events carry the task id (backend/agent_runs.py)

CRV_STANDIN_AGENT_LOG=<file> appends one JSON line per request of these routes:
{method, target, headers: [[name, value], ...], body: raw body text}.
"""
import json
import os
import threading
import time
from urllib.parse import unquote

from backend import agent_runs, validate

_LOG_LOCK = threading.Lock()

# Every event name the desktop program re-emits, in the order of its table.
RELAYED = [
    "token", "token_reset", "injection", "human_injection", "session_meta", "turn_started", "turn_complete",
    "round_complete", "synthesis_started", "transcript_summarized", "tool_call_start", "tool_call_args_delta",
    "tool_call_progress", "tool_call_result", "approval_requested", "user_input_requested", "delegation_start",
    "delegation_token", "delegation_round", "delegation_end", "delegation_tool_start", "delegation_tool_result",
    "delegation_approval_requested", "round_table_started", "round_table_paused", "moderator_decision",
    "participants_changed", "error",
]

DONE_OK = {"status": "completed", "output_instance_id": "inst-1", "total_rounds": 2}


def _log(request, body):
    path = os.environ.get("CRV_STANDIN_AGENT_LOG")
    if not path:
        return
    record = {"method": request.method, "target": request.target,
              "headers": [[k, v] for k, v in request.headers.items()],
              "body": body.decode("utf-8", "replace")}
    with _LOG_LOCK:
        with open(path, "a") as f:
            f.write(json.dumps(record) + "\n")


def block(name, data):
    """One server-sent event block; data given as text goes out unchanged."""
    if not isinstance(data, str):
        data = json.dumps(data, separators=(",", ":"))
    return "event: %s\ndata: %s\n\n" % (name, data)


def _payload(name, i):
    if name == "error":
        return {"message": "tool exploded", "i": i}
    return {"i": i, "name": name}


def _write_rounds(session_dir):
    rounds = os.path.join(session_dir or "", "rounds")
    if not session_dir or not os.path.isabs(session_dir) or not os.path.isdir(rounds):
        return
    for n in (1, 2):
        with open(os.path.join(rounds, "%03d.json" % n), "w") as f:
            json.dump({"round": n, "text": "round %d" % n}, f)


def _pause(seconds=0.05):
    time.sleep(seconds)


SCENARIOS = {"ok", "slow", "done_failed", "done_completed_error", "done_empty", "done_array", "done_open",
             "rounds_negative", "rounds_fraction", "rounds_huge", "error_only", "error_nomsg", "error_then_done",
             "parse_edge", "split", "utf8_split", "nonutf8", "http503", "idle", "readerr"}


def run_scenario(request, scenario, body, continues=False):
    if isinstance(scenario, str) and scenario.startswith("ui_"):
        return agent_runs.run(request, scenario, body, continues)
    if scenario not in SCENARIOS:
        scenario = "ok"
    if scenario == "http503":
        return 503, {"detail": "engine starting"}
    stream = request.start_sse()
    w = stream.write
    if scenario == "ok":
        w(block("session_meta", {"x": 1}))
        for i, name in enumerate(RELAYED):
            if name != "session_meta":
                w(block(name, _payload(name, i)))
        w(block("foo", {"unknown": True}))
        _write_rounds(body.get("session_dir") if isinstance(body, dict) else None)
        w(block("done", DONE_OK))
    elif scenario == "slow":
        for i in range(10):
            w(block("token", {"t": i}))
            _pause(0.1)
        w(block("done", DONE_OK))
    elif scenario.startswith("done_") or scenario.startswith("rounds_"):
        done = {
            "done_failed": {"status": "failed", "error": "E"},
            "done_completed_error": {"status": "completed", "error": "E"},
            "done_empty": {},
            "done_array": [1],
            "rounds_negative": {"status": "completed", "total_rounds": -1},
            "rounds_fraction": {"status": "completed", "total_rounds": 2.5},
            "rounds_huge": {"status": "completed", "total_rounds": 4294967298},
        }.get(scenario)
        if scenario == "done_open":
            w(block("done", DONE_OK))
            _pause(2.0)
        else:
            w(block("done", done))
    elif scenario == "error_only":
        w(block("error", {"message": "M"}))
    elif scenario == "error_nomsg":
        w(block("error", {}))
    elif scenario == "error_then_done":
        w(block("error", {"message": "M"}))
        w(block("done", {"status": "failed"}))
    elif scenario == "parse_edge":
        w(block("token", "[1,2]"))
        w(block("token", "5"))
        w(block("token", "{"))
        w("event: token\ndata: {\"n\":1}\ndata: {\"n\":2}\n\n")
        w("event:token\ndata: {}\n\n")
        w("Event: token\ndata: {}\n\n")
        w(block("token", {"_seq": 99, "a": 1}))
        w("event: token\r\ndata: {\"crlf\":1}\r\n\r\n")
        _pause()
        w("\n\n")
        w(block("done", DONE_OK))
    elif scenario == "split":
        text = block("token", {"part": "one"})
        w(text[:9])
        _pause(0.1)
        w(text[9:])
        _pause(0.1)
        w(block("token", {"n": 2}) + block("token", {"n": 3}))
        w(block("done", DONE_OK))
    elif scenario == "utf8_split":
        raw = "event: token\ndata: {\"t\":\"caf\u00e9\"}\n\n".encode("utf-8")
        cut = raw.index(b"\xc3") + 1
        stream.write(raw[:cut])
        _pause(0.1)
        stream.write(raw[cut:])
        w(block("done", DONE_OK))
    elif scenario == "nonutf8":
        stream.write(b"event: token\ndata: {\"bad\":\"\xff\"}\n\n")
        _pause(0.1)
        w(block("token", {"good": 1}))
        w(block("done", DONE_OK))
    elif scenario == "idle":
        w(block("session_meta", {"idle": True}))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            _pause(0.2)
            w(": keep-alive\n\n")  # fails once the client has gone
    elif scenario == "readerr":
        w(block("token", {"t": "last"}))
        _pause()
        request.raw.close_connection = True
        return None
    stream.end()
    return None


def _run(request, key, continues=False):
    raw = request.body
    _log(request, raw)
    try:
        body = json.loads(raw or b"null")
    except ValueError:
        return 400, {"detail": "body is not JSON"}
    scenario = (body.get(key) if isinstance(body, dict) else None) or "ok"
    return run_scenario(request, scenario, body, continues)


def execute(request):
    return _run(request, "agent_id")


def round_table(request):
    return _run(request, "moderator_id")


def continue_run(request):
    return _run(request, "agent_id", continues=True)


def cancel(request):
    _log(request, request.body)
    task_id = unquote(request.match.group("task_id"))
    if task_id.startswith("no"):
        return 500, {"detail": "cannot cancel"}
    if task_id.startswith("hang"):
        time.sleep(10)
    return 200, {"ok": True, "task_id": task_id}


def task_status(request):
    task_id = unquote(request.match.group("task_id"))
    return 200, {"task_id": task_id, "store": agent_runs.store_of(task_id)}


def dispatch_workflow(request):
    _log(request, request.body)
    return agent_runs.prepare_workflow(unquote(request.match.group("workflow_id")))


def browser_kill(request):
    _log(request, request.body)
    key = validate.json_body(request, required=("session_key",)).get("session_key")
    if not isinstance(key, str) or not key.strip():
        raise validate.unprocessable(["body", "session_key"], "Field required", "missing")
    return 200, {"ok": True}


ROUTES = [
    ("POST", r"/api/apps/agent/execute", execute),
    ("POST", r"/api/apps/agent/round-table", round_table),
    ("POST", r"/api/apps/agent/continue", continue_run),
    ("POST", r"/api/apps/workflows/(?P<task_id>[^/]+)/cancel", cancel),
    ("GET", r"/api/apps/workflows/(?P<task_id>[^/]+)/status", task_status),
    ("POST", r"/api/apps/workflows/(?P<workflow_id>[^/]+)/dispatch", dispatch_workflow),
    ("POST", r"/api/apps/browser/kill", browser_kill),
]
