"""The runs the stand-in keeps for Pulse triggers, and the live stream of their changes.

At start every trigger of fixtures/pulse.json gets its fixture runs ("run_<n>", oldest first,
five minutes apart); a fire adds a run that is "running" at once and finishes a moment later
(CRV_STANDIN_PULSE_RUN_MS, default 1000). Every change is offered to the subscribers of
GET /api/pulse/events as a PulseRunEvent.
"""
import copy
import json
import os
import queue
import threading
import time
from datetime import datetime, timedelta, timezone


FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "pulse.json")
T0 = datetime(2026, 1, 1, 0, 0, 0, tzinfo=timezone.utc)
EVENT_FIELDS = ("trigger_type", "trigger_id", "run_name", "run_number", "status", "started_at", "completed_at",
                "duration_ms", "error", "total_file_count", "source")
ROUND_TABLE = "round_table"


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def parse_iso(text):
    return datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=timezone.utc)


def load_fixture():
    with open(FIXTURE) as f:
        return json.load(f)["triggers"]


def _values(leaves, name):
    value = leaves.get(name)
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def _fixture_run(trigger, n):
    """Run n (1-based) of a fixture trigger: mostly succeeded, every tenth (7, 17, ...) failed."""
    kind = trigger["type"]
    leaves = trigger.get("leaves", {})
    started = T0 + timedelta(minutes=5 * (n - 1))
    duration = 800 + (n * 137) % 4000
    failed = n % 10 == 7
    artifacts = ["report_%d.md" % n] if n % 2 == 0 else []
    run = {
        "run_name": "run_%d" % n, "run_number": n, "status": "failed" if failed else "succeeded",
        "source": "webhook" if kind == "WebhookTrigger" else "cron",
        "started_at": iso(started), "completed_at": iso(started + timedelta(milliseconds=duration)),
        "duration_ms": duration, "error": "ZeroDivisionError: division by zero" if failed else None,
        "artifacts": artifacts, "total_file_count": len(artifacts),
        "input": {"expressions": _values(leaves, "runsExpression"),
                  "triggerName": (_values(leaves, "hasName") or [""])[0]},
        "result": {"stdout": "tick %d\n" % n, "stderr": "warning: slow store\n" if n % 5 == 0 else "",
                   "result": n * 2, "error": None},
    }
    if kind == "WebhookTrigger":
        run["input"]["webhook_payload"] = {"order": n, "total": 12.5 * n}
        run["input"]["webhook_headers"] = {"content-type": "application/json", "x-signature": "sha256=%04d" % n}
    if n == trigger.get("runs") and kind == "CronTrigger" and n > 2:
        # the latest run of a busy trigger dispatched agents: one alone, three at a round table
        run["input"]["dispatch_mode"] = "parallel"
        run["agents"] = {
            "a1": {"status": "succeeded", "mode": "single", "agent_ids": ["a1"], "moderator_id": None, "error": None},
            ROUND_TABLE: {"status": "completed", "mode": "round_table", "agent_ids": ["a1", "a2", "a3"],
                          "moderator_id": "m1", "error": None},
        }
        run["total_file_count"] += 2
    return run


class RunBook:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = {}
        self.subscribers = []
        self.reset()

    def reset(self, counts=None):
        """Every fixture trigger's runs afresh: as many as the fixture gives it, or counts[its id]."""
        counts = counts or {}
        with self.lock:
            self.runs = {}
            for trigger in load_fixture():
                if trigger["id"] in counts:
                    # the latest run's agents follow the count: the trigger is given the new one
                    trigger = dict(trigger, runs=counts[trigger["id"]])
                self.runs[(trigger["type"], trigger["id"])] = [_fixture_run(trigger, n)
                                                               for n in range(1, trigger.get("runs", 0) + 1)]

    # --- reading -----------------------------------------------------------
    def list(self, kind, trigger_id):
        with self.lock:
            return copy.deepcopy(self.runs.get((kind, trigger_id), []))

    def get(self, kind, trigger_id, run_name):
        with self.lock:
            for run in self.runs.get((kind, trigger_id), []):
                if run["run_name"] == run_name:
                    return copy.deepcopy(run)
        return None

    # --- firing ------------------------------------------------------------
    def fire(self, kind, trigger_id, source, given_input, run_ms):
        """Records a running run, announces it, and finishes it after run_ms; answers the new run."""
        now = datetime.now(timezone.utc)
        with self.lock:
            runs = self.runs.setdefault((kind, trigger_id), [])
            number = max([r.get("run_number") or 0 for r in runs] + [0]) + 1
            run_input = dict(given_input) if isinstance(given_input, dict) else {}
            run = {"run_name": "run_%d" % number, "run_number": number, "status": "running", "source": source,
                   "started_at": iso(now), "completed_at": None, "duration_ms": None, "error": None,
                   "artifacts": [], "total_file_count": 0, "input": run_input,
                   "result": {"stdout": "", "stderr": "", "result": None, "error": None}}
            runs.append(run)
            answer = copy.deepcopy(run)
        self.publish("run_created", kind, trigger_id, answer)
        timer = threading.Timer(run_ms / 1000.0, self._finish, args=(kind, trigger_id, answer["run_name"], now))
        timer.daemon = True
        timer.start()
        return answer

    def _finish(self, kind, trigger_id, run_name, started):
        ended = datetime.now(timezone.utc)
        with self.lock:
            run = next((r for r in self.runs.get((kind, trigger_id), []) if r["run_name"] == run_name), None)
            if run is None:
                return
            run.update({"status": "succeeded", "completed_at": iso(ended),
                        "duration_ms": int((ended - started).total_seconds() * 1000),
                        "artifacts": ["output.txt"], "total_file_count": 1})
            run["result"] = {"stdout": "fired %s\n" % run_name, "stderr": "", "result": "ok", "error": None}
            done = copy.deepcopy(run)
        self.publish("run_completed", kind, trigger_id, done)

    # --- the live stream ----------------------------------------------------
    def subscribe(self):
        q = queue.Queue()
        with self.lock:
            self.subscribers.append(q)
        return q

    def unsubscribe(self, q):
        with self.lock:
            if q in self.subscribers:
                self.subscribers.remove(q)

    def publish(self, name, kind, trigger_id, run):
        data = {"trigger_type": kind, "trigger_id": trigger_id}
        for field in EVENT_FIELDS[2:]:
            data[field] = run.get(field)
        with self.lock:
            targets = list(self.subscribers)
        for q in targets:
            q.put((name, data))


# reset at every test reset by routes/pulse.py, with the counts its switch gives
BOOK = RunBook()


# --- derived records ------------------------------------------------------------
def expression_round(run, position):
    """The round that records a run's expression evaluation."""
    started = parse_iso(run["started_at"]) if run.get("started_at") else T0
    started_ms = int(started.timestamp() * 1000)
    duration = run.get("duration_ms") or 0
    failed = run.get("status") == "failed"
    stdout = (run.get("result") or {}).get("stdout") or ""
    n = run.get("run_number") or position
    return {
        "round": position, "timestamp": run.get("started_at"), "thought": "Evaluate the trigger's expressions",
        "tool_calls": [{"name": "expression", "args": {"run_name": run["run_name"]}, "result": stdout,
                        "is_error": failed, "duration_ms": duration, "bytes": len(stdout.encode("utf-8")) + 100 * (n % 7),
                        "started_at": started_ms, "ended_at": started_ms + duration}],
        "usage": {"prompt_tokens": 1200 + 10 * n, "completion_tokens": 300 + n, "cached_input_tokens": 400,
                  "model": "gpt-4o-mini" if n % 3 else "claude-3-5-sonnet"},
        "cost_estimate": {"usd_total": round(0.0004 + 0.00001 * n, 6)},
    }


def agent_rounds(agent_dir):
    tools = ["search", "read_document", "query"]
    return [{"round": i, "timestamp": iso(T0 + timedelta(seconds=30 * i)),
             "thought": "Step %d of %s: look at what the run produced" % (i, agent_dir),
             "tool_calls": [{"name": tools[i % len(tools)], "args": {"q": "step %d" % i},
                             "result": "found %d items" % i, "is_error": i == 3, "duration_ms": 120 * i,
                             "bytes": 64 * i}]}
            for i in range(1, 4)]


AGENT_FILES = {"deliverables": [("summary.md", "# Summary\n\nThe run went well.\n")],
               "artifacts": [("notes.txt", "raw notes\n")]}


def agent_files(run):
    if not run.get("agents"):
        return {"artifacts": [], "deliverables": []}
    return {kind: [{"name": name, "size": len(body), "modified_at": run.get("completed_at")} for name, body in files]
            for kind, files in AGENT_FILES.items()}


def artifact_text(run_name, name):
    return "# %s\n\nOutput %s of %s.\n" % (name, name, run_name)
