"""Pulse: the backend's cron and webhook triggers, as the daemon's pulse scheduler and the
Pulse app reach them (the runs themselves live in backend/pulse_runs.py).

GET  /api/pulse/triggers                                   -> {"triggers": [...]} (the scheduler's poll)
POST /api/pulse/triggers/<CronTrigger|WebhookTrigger>/<id>/test
     body {source: "cron", persist, timeout, input} (scheduler) or {source: "test", input, branch} (page)
                                                           -> records a run with that source
                                                              {ok: true, trigger_id, run}
GET  /api/pulse/health                                     -> {ok, triggers, runs}
GET  /api/pulse/triggers/<type>/<id>/runs                  -> {runs: [PulseRun, oldest first]}
GET  .../runs/<run>/rounds                                 -> {rounds}
GET  .../rounds/aggregate                                  -> {rounds, duration_ms, started_at, run_count}
GET  .../runs/<run>/agents/<dir>/rounds                    -> {ok, rounds}
GET  .../runs/<run>/agents/<dir>/files                     -> {ok, artifacts, deliverables}
GET  .../runs/<run>/agents/<dir>/files/<kind>/<name>       -> the agent's file
GET  .../runs/<run>/files/flat                             -> {ok, files: [{name, ext, size, origin, agent_id, url}]}
GET  /api/pulse/events                                     -> server-sent events: hello, then run_created,
                                                              run_updated, run_completed (PulseRunEvent data)
GET  /api/pulse/artifacts/<type>/<id>/<run>/<name>, /api/pulse/files/<type>/<id>/<run>/<name> -> run outputs

Test-only switches (environment):
CRV_STANDIN_PULSE_TRIGGERS=<file>        body of the list answer, read afresh at every request and sent
                                         as it is (a test may rewrite it between polls, or make it
                                         malformed); unset: {"triggers":[]}
CRV_STANDIN_PULSE_LIST_STATUS=<status>   status of the list answer (default 200)
CRV_STANDIN_PULSE_FIRE_STATUS=<s1,...>   statuses of the fire answers in turn; the last repeats (default 200)
CRV_STANDIN_PULSE_FIRE_DELAY_MS=<n>      wait n ms before answering a fire
CRV_STANDIN_PULSE_RUN_MS=<n>             a fired run finishes n ms after it started (default 1000)
CRV_STANDIN_PULSE_LOG=<file>             append one JSON line per scheduler request (list and fire):
                                         {kind: "list"|"fire", method, target, trigger_id, token,
                                          content_type, body, time}
CRV_STANDIN_PULSE_FIXTURE_RUNS=<id>=<n>,...  the fixture trigger <id> starts (and is reset) with n runs
                                         instead of its fixture count, made by the same rule; an id the
                                         fixture does not have, an id named twice or a count other than
                                         the digits 0-9 stops the stand-in at start with a message
"""
import json
import os
import queue
import re
import threading
import time
from urllib.parse import quote, unquote

from backend import pulse_runs, standin
from backend.app import HTTPError
from backend.pulse_runs import BOOK

PREFIX = "CRV_STANDIN_PULSE_"
_lock = threading.Lock()
_fires = [0]


@standin.on_reset
def _reset():
    with _lock:
        _fires[0] = 0


def _env(name, default=None):
    value = os.environ.get(PREFIX + name)
    return default if value is None or value.strip() == "" else value.strip()


def _fixture_counts(text, known_ids):
    """FIXTURE_RUNS as {trigger id: count}; a ValueError says what is wrong with it."""
    name = PREFIX + "FIXTURE_RUNS"
    counts = {}
    for part in (text or "").split(","):
        if not part.strip():
            continue
        trigger_id, equals, count = (piece.strip() for piece in part.partition("="))
        # int() would also take "1_000", "+5" and other scripts' digits
        if not equals or not trigger_id or not re.fullmatch(r"[0-9]+", count):
            raise ValueError("%s: %r is not <trigger id>=<count>, the count in the digits 0-9" % (name, part))
        if trigger_id not in known_ids:
            raise ValueError("%s: the fixture has no trigger %r (it has %s)"
                             % (name, trigger_id, ", ".join(sorted(known_ids))))
        if trigger_id in counts:
            raise ValueError("%s: trigger %r is named twice" % (name, trigger_id))
        counts[trigger_id] = int(count)
    return counts


try:
    FIXTURE_COUNTS = _fixture_counts(_env("FIXTURE_RUNS"), {t["id"] for t in pulse_runs.load_fixture()})
except ValueError as error:
    # at start, before the port is bound: whoever set the switch sees the message and no backend
    raise SystemExit("stand-in backend: %s" % error)


@standin.on_reset
def _reset_runs():
    BOOK.reset(FIXTURE_COUNTS)


_reset_runs()


def _record(request, kind, trigger_id=None, body=None):
    path = _env("LOG")
    if not path:
        return
    entry = {"kind": kind, "method": request.method, "target": request.target, "trigger_id": trigger_id,
             "token": request.headers.get("x-corvane-service-token"),
             "content_type": request.headers.get("content-type"), "body": body, "time": time.time()}
    with _lock:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def list_triggers(request):
    _record(request, "list")
    status = int(_env("LIST_STATUS", "200"))
    source = _env("TRIGGERS")
    if source is None:
        return status, {"triggers": []}
    with open(source, "rb") as f:
        body = f.read()
    return status, body, [("Content-Type", "application/json")]


SEG = r"([^/]+)"
TRIGGER = r"/api/pulse/triggers/(CronTrigger|WebhookTrigger)/" + SEG
KEEPALIVE_SECS = 5.0


def _fire_body(request):
    raw = request.body
    if not raw:
        return {}
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise HTTPError(422, {"detail": [{"loc": ["body"], "msg": "JSON decode error", "type": "json_invalid"}]})
    if not isinstance(value, dict):
        raise HTTPError(422, {"detail": [{"loc": ["body"], "msg": "Input should be a valid dictionary",
                                          "type": "dict_type"}]})
    return value


def fire(request):
    """One handler for every fire: the scheduler's cron ticks and the page's tests and replays."""
    kind = request.match.group(1)
    trigger_id = unquote(request.match.group(2))
    body = request.body.decode("utf-8", "replace")
    with _lock:
        count = _fires[0]
        _fires[0] += 1
    _record(request, "fire", trigger_id, body)
    delay = int(_env("FIRE_DELAY_MS", "0"))
    if delay:
        time.sleep(delay / 1000.0)
    statuses = [int(s) for s in _env("FIRE_STATUS", "200").split(",") if s.strip()] or [200]
    status = statuses[min(count, len(statuses) - 1)]
    if status >= 400:
        return status, {"detail": "trigger run failed"}
    given = _fire_body(request)
    source = given.get("source") if isinstance(given.get("source"), str) and given.get("source") else "test"
    run = BOOK.fire(kind, trigger_id, source, given.get("input"), int(_env("RUN_MS", "1000")))
    return status, {"ok": True, "trigger_id": trigger_id, "run": run}


def _trigger(request):
    return request.match.group(1), unquote(request.match.group(2))


def _run(request):
    kind, trigger_id = _trigger(request)
    run_name = unquote(request.match.group(3))
    run = BOOK.get(kind, trigger_id, run_name)
    if run is None:
        raise HTTPError(404, {"detail": "Run %s not found" % run_name})
    return kind, trigger_id, run


def health(request):
    with BOOK.lock:
        triggers = len(BOOK.runs)
        runs = sum(len(r) for r in BOOK.runs.values())
    return 200, {"ok": True, "status": "ok", "triggers": triggers, "runs": runs}


def list_runs(request):
    return 200, {"runs": BOOK.list(*_trigger(request))}


def run_rounds(request):
    kind, trigger_id, run = _run(request)
    position = [r["run_name"] for r in BOOK.list(kind, trigger_id)].index(run["run_name"]) + 1
    return 200, {"rounds": [pulse_runs.expression_round(run, position)]}


def rounds_aggregate(request):
    runs = BOOK.list(*_trigger(request))
    rounds = [pulse_runs.expression_round(run, i + 1) for i, run in enumerate(runs)]
    return 200, {"rounds": rounds, "duration_ms": sum(r.get("duration_ms") or 0 for r in runs),
                 "started_at": runs[0]["started_at"] if runs else None, "run_count": len(runs)}


def _agent(request):
    kind, trigger_id, run = _run(request)
    agent_dir = unquote(request.match.group(4))
    agents = run.get("agents") or (run.get("result") or {}).get("agents") or {}
    if agent_dir not in agents:
        raise HTTPError(404, {"ok": False, "detail": "Agent %s not found" % agent_dir})
    return kind, trigger_id, run, agent_dir


def agent_rounds(request):
    agent_dir = _agent(request)[3]
    return 200, {"ok": True, "rounds": pulse_runs.agent_rounds(agent_dir)}


def agent_files(request):
    run = _agent(request)[2]
    return 200, dict({"ok": True}, **pulse_runs.agent_files(run))


def agent_file(request):
    run = _agent(request)[2]
    kind, name = unquote(request.match.group(5)), unquote(request.match.group(6))
    for file_name, text in pulse_runs.AGENT_FILES.get(kind, []) if run.get("agents") else []:
        if file_name == name:
            return 200, text, [("Content-Type", "text/plain; charset=utf-8")]
    raise HTTPError(404, {"detail": "File %s not found" % name})


def _ext(name):
    return name.rsplit(".", 1)[1].lower() if "." in name else ""


def flat_files(request):
    kind, trigger_id, run = _run(request)
    where = "/".join(quote(p, safe="") for p in (kind, trigger_id, run["run_name"]))
    files = []
    for name in run.get("artifacts") or []:
        files.append({"name": name, "ext": _ext(name), "size": len(pulse_runs.artifact_text(run["run_name"], name)),
                      "origin": "expression", "agent_id": None,
                      "url": "/pulse/files/%s/%s" % (where, quote(name, safe=""))})
    if run.get("agents"):
        for agent_kind, origin in (("deliverables", "agent_deliverable"), ("artifacts", "agent_artifact")):
            for name, text in pulse_runs.AGENT_FILES[agent_kind]:
                files.append({"name": name, "ext": _ext(name), "size": len(text), "origin": origin, "agent_id": "a1",
                              "url": "/pulse/triggers/%s/runs/%s/agents/a1/files/%s/%s" % (
                                  "/".join(quote(p, safe="") for p in (kind, trigger_id)),
                                  quote(run["run_name"], safe=""), agent_kind, quote(name, safe=""))})
    return 200, {"ok": True, "files": files}


def run_output(request):
    kind, trigger_id, run = _run(request)
    name = unquote(request.match.group(4))
    if name not in (run.get("artifacts") or []):
        raise HTTPError(404, {"detail": "File %s not found" % name})
    content_type = "text/markdown; charset=utf-8" if name.endswith(".md") else "text/plain; charset=utf-8"
    return 200, pulse_runs.artifact_text(run["run_name"], name), [("Content-Type", content_type)]


def events(request):
    """The live stream: hello, one block whose data is not JSON (readers skip it), then every change."""
    q = BOOK.subscribe()
    try:
        stream = request.start_sse()
        stream.event({"ok": True}, event="hello")
        stream.write("event: run_updated\ndata: not json\n\n")
        while True:
            try:
                name, data = q.get(timeout=KEEPALIVE_SECS)
            except queue.Empty:
                stream.write(": keep-alive\n\n")
                continue
            stream.event(data, event=name)
    except (BrokenPipeError, ConnectionResetError, OSError):
        pass
    finally:
        BOOK.unsubscribe(q)


ROUTES = [
    ("GET", r"/api/pulse/triggers", list_triggers),
    ("POST", TRIGGER + r"/test", fire),
    ("GET", r"/api/pulse/health", health),
    ("GET", r"/api/pulse/events", events),
    ("GET", TRIGGER + r"/runs", list_runs),
    ("GET", TRIGGER + r"/rounds/aggregate", rounds_aggregate),
    ("GET", TRIGGER + r"/runs/" + SEG + r"/rounds", run_rounds),
    ("GET", TRIGGER + r"/runs/" + SEG + r"/files/flat", flat_files),
    ("GET", TRIGGER + r"/runs/" + SEG + r"/agents/" + SEG + r"/rounds", agent_rounds),
    ("GET", TRIGGER + r"/runs/" + SEG + r"/agents/" + SEG + r"/files", agent_files),
    ("GET", TRIGGER + r"/runs/" + SEG + r"/agents/" + SEG + r"/files/(artifacts|deliverables)/" + SEG, agent_file),
    ("GET", r"/api/pulse/artifacts/(CronTrigger|WebhookTrigger)/" + SEG + "/" + SEG + "/" + SEG, run_output),
    ("GET", r"/api/pulse/files/(CronTrigger|WebhookTrigger)/" + SEG + "/" + SEG + "/" + SEG, run_output),
]
