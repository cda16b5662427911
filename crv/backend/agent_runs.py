"""Agent runs as the interface sees them: scripted streams whose events carry
the task id and the fields the interface's run store reads. Chosen by agent id
(routes/agent.py hands every id beginning "ui_" here):

  ui_all          every one of the 31 event names the interface maps, an unknown one, then done
                  (completed, output_instance_id "inst-ui-all", 3 rounds)
  ui_basic        a short answer: tokens, one round, done (completed, "inst-ui-basic", 1 round)
  ui_tools        a code tool whose "code" argument streams in pieces (escapes cut across pieces),
                  progress (stdout, stderr, a message, an artifact, a progress without id), a browser
                  tool with a frame, the results, the round
  ui_writes       zentha_write results: ok (the instance is written into the run's store first,
                  through the store's write path), ok false, and a result that is not JSON
  ui_files        the file tools write_artifact and promote_to_deliverable
  ui_delegation   a delegated child task with its events
  ui_approval     a write waiting for approval; done "awaiting_approval"
  ui_input        a question to the user; done "awaiting_user_input"
  ui_failed       done "failed" with an error
  ui_nodone       the stream ends without done
  ui_slow         a token every 100 ms until the client leaves (30 s at most), for cancelling
  ui_badjson      a block whose data is not JSON between two valid ones
  ui_continue     a continuation that does not open with session_meta; done (completed, 4 rounds)
  ui_crlf         every line ends in CR LF
  ui_status_number  done whose status is a number
"""
import json
import threading
import time
from collections import OrderedDict

from backend import standin, store as st
from backend.fragments import WriterError

PNG_1PX = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
CODE = 'print("a \u2192 b")\nx = 1\t# done\\'


def block(name, data):
    if not isinstance(data, str):
        data = json.dumps(data, separators=(",", ":"), ensure_ascii=False)
    return "event: %s\ndata: %s\n\n" % (name, data)


def _now_ms():
    return int(time.time() * 1000)


def _iso():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


# The store each task's latest run was started in (its X-Zentha-Store), newest last: a write
# the user approves later, and a continuation of the run, belong there, whatever store the
# approving or continuing request names.
_TASK_STORES_KEPT = 1000
_task_stores = OrderedDict()
_task_stores_lock = threading.Lock()


@standin.on_reset
def _forget_task_stores():
    with _task_stores_lock:
        _task_stores.clear()


def store_of(task):
    """The store the task's last run was started in; None for a task no run started."""
    with _task_stores_lock:
        return _task_stores.get(task)


class Run:
    def __init__(self, request, body, agent_id, continues=False):
        self.request = request
        self.body = body
        self.task = body.get("task_id") if isinstance(body.get("task_id"), str) else ""
        self.agent = agent_id
        self.stream = None
        named = (request.headers.get("X-Zentha-Store") or "").strip() or "default"
        # a continuation goes on in the store its task's run was started in; only a started run moves the task
        self.store = (store_of(self.task) if continues and self.task else None) or named
        if self.task and not continues:
            with _task_stores_lock:
                _task_stores.pop(self.task, None)
                _task_stores[self.task] = self.store
                while len(_task_stores) > _TASK_STORES_KEPT:
                    _task_stores.popitem(last=False)

    def start(self):
        self.stream = self.request.start_sse()

    def send(self, name, **fields):
        data = {"task_id": self.task}
        data.update(fields)
        self.stream.write(block(name, data))

    def raw(self, text):
        self.stream.write(text)

    def done(self, status="completed", **fields):
        data = {"status": status}
        data.update(fields)
        self.stream.write(block("done", data))

    def session_meta(self):
        session = self.body.get("session_id") or "ses-standin-%s" % self.task
        self.send("session_meta", session_id=session, agent_id=self.agent, model="stand-in", started_at=_iso())

    def round(self, number, thought, tool_calls=()):
        self.send("round_complete", round=number, thought=thought, tool_calls=list(tool_calls),
                  usage={"input_tokens": 120 * number, "output_tokens": 40 * number}, cost_estimate=0.0012 * number)


def _call(name, arguments, result, is_error=False, duration_ms=12):
    return {"name": name, "arguments": arguments, "result": result, "is_error": is_error,
            "duration_ms": duration_ms, "bytes": len(result.encode("utf-8"))}


def all_events(r):
    t = r.task
    child = t + "-child"
    r.session_meta()
    r.send("token", delta="Hello ")
    r.send("token_reset")
    r.send("tool_call_start", id="call-1", tool_name="execute_lab_code", args={}, started_at=_now_ms())
    r.send("tool_call_args_delta", id="call-1", tool_name="execute_lab_code", delta='{"code": "1+1"}',
           args_json_so_far='{"code": "1+1"}')
    r.send("tool_call_progress", id="call-1", tool_name="execute_lab_code", stream="stdout", chunk="2\n",
           elapsed_ms=5)
    r.send("tool_call_result", id="call-1", tool_name="execute_lab_code", result='{"stdout": "2\\n"}',
           is_error=False, duration_ms=7)
    r.round(1, "Computed.", [_call("execute_lab_code", {"code": "1+1"}, '{"stdout": "2\\n"}')])
    r.send("injection", after_round=1, text="Also check the totals.", injected_at=_iso())
    r.send("delegation_start", child_task_id=child, delegated_to="ui_helper", task_title="Check totals")
    r.send("delegation_token", child_task_id=child, delta="Checking")
    r.send("delegation_tool_start", child_task_id=child, tool_name="search")
    r.send("delegation_tool_result", child_task_id=child, tool_name="search", result="[]")
    r.send("delegation_round", child_task_id=child, round=1, thought="Totals agree.", tool_calls=[],
           usage={"input_tokens": 10, "output_tokens": 5}, cost_estimate=0.0001)
    r.send("delegation_end", child_task_id=child, status="completed")
    r.send("delegation_approval_requested", child_task_id=child, approval_request_id="apr-child",
           action_description="Write a note", tool_name="zentha_write", tool_args={"object_key": "document"},
           risk_level="low", agent_thought="A note helps.", fc_id="fc-child")
    r.send("approval_requested", approval_request_id="apr-1", action_description="Create a Person",
           risk_level="medium", context_summary="One new person", tool_name="zentha_write",
           tool_args={"object_key": "person_instance"}, agent_thought="Needed.", fc_id="fc-1",
           pending_after_approval=[])
    r.send("user_input_requested", fc_id="fc-q", tool_name="ask_user", intro="One question.",
           question="Which year?", options=["2025", "2026"], multi_select=False, allow_custom=True,
           agent_thought="Unsure of the year.", speaker_id=r.agent, turn=1)
    r.send("round_table_started", moderator_id=r.agent,
           participants=[{"agent_id": r.agent, "name": "Moderator"}, {"agent_id": "ui_helper", "name": "Helper"}])
    r.send("turn_started", turn=1, speaker_id="ui_helper", speaker_role="participant", speaker_name="Helper")
    r.send("turn_complete", turn=1, speaker_id="ui_helper", speaker_role="participant", speaker_name="Helper",
           thought="My view.", tool_calls=[], status="completed", synthesis=False,
           usage={"input_tokens": 30, "output_tokens": 12}, cost_estimate=0.0003, engine_round=1)
    r.send("turn_retracted", turn=2)
    r.send("moderator_decision", after_turn=1, next_speaker=r.agent, reasoning="Summarise.", terminate=False)
    r.send("human_injection", injection_id="inj-1", text="Be brief.", injected_at=_iso(), provider="stand-in",
           model="m", agent_ids=[r.agent], attached_documents=[], injected_by="S-1001")
    r.send("participants_changed", agent_ids=[r.agent, "ui_helper"], moderator_id=r.agent)
    r.send("transcript_summarized", summary="So far: one view.")
    r.send("synthesis_started", moderator_id=r.agent, after_turn=1)
    r.send("round_table_paused", reason="waiting")
    r.send("score", melody=["T", "A", "R"])
    r.send("note_start", index=1, note="A", speaker_id="ui_helper")
    r.send("error", message="tool exploded")
    r.send("mystery_event", unknown=True)
    r.done(output_instance_id="inst-ui-all", total_rounds=3, error=None)


def basic(r):
    r.session_meta()
    for piece in ("Hello", " from", " the stand-in."):
        r.send("token", delta=piece)
    r.round(1, "Hello from the stand-in.")
    r.done(output_instance_id="inst-ui-basic", total_rounds=1)


def _pieces(text):
    """The argument text cut so that a piece ends right after a backslash and another inside a word."""
    first = text.index("\\") + 1
    cuts = sorted({4, first, first + 3, text.index("\\", first + 1) + 1, len(text) - 3})
    out, at = [], 0
    for cut in cuts + [len(text)]:
        if cut > at:
            out.append(text[at:cut])
            at = cut
    return out


def tools(r):
    r.session_meta()
    r.send("token", delta="Running the code.")
    r.send("tool_call_start", id="call-py", tool_name="execute_lab_code", args={}, started_at=_now_ms())
    args_text = json.dumps({"code": CODE}, ensure_ascii=False)
    so_far = ""
    for piece in _pieces(args_text):
        so_far += piece
        r.send("tool_call_args_delta", id="call-py", tool_name="execute_lab_code", delta=piece,
               args_json_so_far=so_far)
    r.send("tool_call_progress", id="call-py", tool_name="execute_lab_code", stream="stdout",
           chunk="a \u2192 b\n", elapsed_ms=40)
    r.send("tool_call_progress", tool_name="execute_lab_code", stream="stdout", chunk="x = 1\n", elapsed_ms=60)
    r.send("tool_call_progress", id="call-py", tool_name="execute_lab_code", stream="stderr",
           chunk="warning: slow\n", elapsed_ms=80)
    r.send("tool_call_progress", id="call-py", tool_name="execute_lab_code", message="Plotting\u2026",
           elapsed_ms=90)
    r.send("tool_call_progress", id="call-py", tool_name="execute_lab_code", artifact="plot.png", elapsed_ms=95)
    r.send("tool_call_start", id="call-web", tool_name="browse_web", args={"url": "https://example.test/"},
           started_at=_now_ms())
    r.send("tool_call_progress", id="call-web", tool_name="browse_web", stream="browser_frame", chunk=PNG_1PX,
           browser_url="https://example.test/", browser_title="Example", browser_session_key="bs-ui-1",
           elapsed_ms=120)
    py_result = json.dumps({"stdout": "a \u2192 b\nx = 1\n", "artifacts": ["plot.png"]}, ensure_ascii=False)
    web_result = json.dumps({"url": "https://example.test/", "title": "Example"})
    r.send("tool_call_result", id="call-py", tool_name="execute_lab_code", result=py_result, is_error=False,
           duration_ms=420)
    r.send("tool_call_result", id="call-web", tool_name="browse_web", result=web_result, is_error=False,
           duration_ms=300)
    r.round(1, "Ran the code and looked at the page.",
            [_call("execute_lab_code", {"code": CODE}, py_result, duration_ms=420),
             _call("browse_web", {"url": "https://example.test/"}, web_result, duration_ms=300)])
    r.done(output_instance_id="inst-ui-tools", total_rounds=1)


def _write_person(r):
    """Writes a Person into the run's store the way the instance routes do; the write result text."""
    try:
        store = st.STORES.get(r.store)
        ontology = store.ontology
        object_key = ontology.object_key("Person")
        if object_key is None:
            raise st.StoreError(404, "Unknown instance type: Person")
        leaves = {"name": {"ofBranch": "text", "values": ["Agent Person %s" % r.task]},
                  st.CLASSIFICATION: {"ofBranch": "classification", "values": ["0"]}}
        instance_id = st.new_id(ontology, object_key)
        store.append(st.rows_for(object_key, instance_id, 1, st.now_micros(), leaves))
        rec = store.get(object_key, instance_id)
    except (st.StoreError, WriterError) as err:
        return json.dumps({"ok": False, "error": "write failed: %s" % err}), None
    type_name = rec.instance_type
    return json.dumps({"ok": True, "object_key": object_key, "instance_id": instance_id, "model_name": type_name,
                       "id_leaf": ontology.id_leaf.get(type_name), "is_update": False,
                       "instance": rec.processed(ontology)}, ensure_ascii=False), instance_id


def writes(r):
    r.session_meta()
    args = {"object_key": "person_instance", "values": {"name": "Agent Person %s" % r.task}}
    results = []
    ok_text, instance_id = _write_person(r)
    for fc, text in (("w-ok", ok_text), ("w-refused", json.dumps({"ok": False, "error": "Field required: name"})),
                     ("w-text", "wrote it, I think")):
        r.send("tool_call_start", id=fc, tool_name="zentha_write", args=args, started_at=_now_ms())
        r.send("tool_call_result", id=fc, tool_name="zentha_write", result=text, is_error=False, duration_ms=30)
        results.append(_call("zentha_write", args, text, duration_ms=30))
    r.round(1, "Saved the person.", results)
    r.done(output_instance_id=instance_id, total_rounds=1)


def files(r):
    r.session_meta()
    r.send("tool_call_start", id="f-1", tool_name="write_artifact", args={"name": "report.md"}, started_at=_now_ms())
    r.send("tool_call_progress", id="f-1", tool_name="write_artifact", artifact="report.md", elapsed_ms=10)
    written = json.dumps({"ok": True, "path": "artifacts/report.md", "bytes": 42})
    r.send("tool_call_result", id="f-1", tool_name="write_artifact", result=written, is_error=False, duration_ms=15)
    r.send("tool_call_start", id="f-2", tool_name="promote_to_deliverable", args={"path": "artifacts/report.md"},
           started_at=_now_ms())
    promoted = json.dumps({"ok": True, "deliverable": "report.md"})
    r.send("tool_call_result", id="f-2", tool_name="promote_to_deliverable", result=promoted, is_error=False,
           duration_ms=9)
    r.round(1, "Wrote the report.", [_call("write_artifact", {"name": "report.md"}, written, duration_ms=15),
                                     _call("promote_to_deliverable", {"path": "artifacts/report.md"}, promoted,
                                           duration_ms=9)])
    r.done(output_instance_id="inst-ui-files", total_rounds=1)


def delegation(r):
    child = r.task + "-child-1"
    r.session_meta()
    r.send("delegation_start", child_task_id=child, delegated_to="ui_helper", task_title="Find the sources")
    r.send("delegation_token", child_task_id=child, delta="Looking ")
    r.send("delegation_token", child_task_id=child, delta="it up.")
    r.send("delegation_tool_start", child_task_id=child, tool_name="search")
    r.send("delegation_tool_result", child_task_id=child, tool_name="search", result='["a", "b"]')
    r.send("delegation_round", child_task_id=child, round=1, thought="Two sources.", tool_calls=[],
           usage={"input_tokens": 8, "output_tokens": 4}, cost_estimate=0.0001)
    r.send("delegation_approval_requested", child_task_id=child, approval_request_id="apr-d1",
           action_description="Save the sources", tool_name="zentha_write", tool_args={"object_key": "document"},
           risk_level="high", agent_thought="Worth keeping.", fc_id="fc-d1")
    r.send("delegation_end", child_task_id=child, status="completed")
    r.round(1, "The helper found two sources.")
    r.done(output_instance_id="inst-ui-delegation", total_rounds=1)


def approval(r):
    r.session_meta()
    r.send("token", delta="I would like to save this.")
    r.send("tool_call_start", id="w-wait", tool_name="zentha_write", args={"object_key": "person_instance"},
           started_at=_now_ms())
    r.send("approval_requested", approval_request_id="apr-%s" % r.task, action_description="Create a Person",
           risk_level="medium", context_summary="A person named Grace", tool_name="zentha_write",
           tool_args={"object_key": "person_instance", "values": {"name": "Grace"}},
           agent_thought="The user asked for it.", fc_id="fc-%s" % r.task, pending_after_approval=[])
    r.done("awaiting_approval", total_rounds=1)


def user_input(r):
    r.session_meta()
    r.send("user_input_requested", fc_id="fc-in-%s" % r.task, tool_name="ask_user", intro="Before I go on:",
           questions=[{"id": "year", "prompt": "Which year?", "options": ["2025", "2026"], "multi_select": False,
                       "allow_custom": True}],
           agent_thought="The year matters.", speaker_id=r.agent, turn=1)
    r.done("awaiting_user_input", total_rounds=1)


def failed(r):
    r.session_meta()
    r.send("token", delta="Trying.")
    r.done("failed", error="Model quota exceeded", total_rounds=0)


def nodone(r):
    r.session_meta()
    r.send("token", delta="Cut short.")


def slow(r):
    r.session_meta()
    deadline = time.monotonic() + 30
    i = 0
    while time.monotonic() < deadline:
        r.send("token", delta="t%d " % i)  # fails once the client has gone
        i += 1
        time.sleep(0.1)
    r.done(output_instance_id="inst-ui-slow", total_rounds=1)


def badjson(r):
    r.session_meta()
    r.send("token", delta="before")
    r.raw("event: token\ndata: {\"task_id\": \"%s\", \"delta\": \n\n" % r.task)
    r.send("token", delta="after")
    r.done(output_instance_id="inst-ui-badjson", total_rounds=1)


def continued(r):
    r.send("token", delta="Continuing")
    r.send("token", delta=" after round %s." % r.body.get("from_round"))
    r.round(4, "Continued.")
    r.done(output_instance_id="inst-ui-continue", total_rounds=4)


def crlf(r):
    for name, data in (("session_meta", {"task_id": r.task}), ("token", {"task_id": r.task, "delta": "x"}),
                       ("done", {"status": "completed", "total_rounds": 1})):
        r.raw(block(name, data).replace("\n", "\r\n"))


def status_number(r):
    r.session_meta()
    r.stream.write(block("done", {"status": 7, "total_rounds": "3", "output_instance_id": 12, "error": None}))


SCENARIOS = {
    "ui_all": all_events, "ui_basic": basic, "ui_tools": tools, "ui_writes": writes, "ui_files": files,
    "ui_delegation": delegation, "ui_approval": approval, "ui_input": user_input, "ui_failed": failed,
    "ui_nodone": nodone, "ui_slow": slow, "ui_badjson": badjson, "ui_continue": continued, "ui_crlf": crlf,
    "ui_status_number": status_number,
}


def run(request, scenario, body, continues=False):
    """Streams the scenario; an unknown "ui_" id runs ui_basic. A continuation runs in its task's store."""
    script = SCENARIOS.get(scenario, basic)
    r = Run(request, body if isinstance(body, dict) else {}, scenario, continues)
    r.start()
    script(r)
    r.stream.end()
    return None


# --- workflow-run preparation ------------------------------------------------------------------
def prepare_workflow(workflow_id):
    """The preparation answer for a workflow id: ids containing "-rt2" prepare a round table of two agents,
    "-rt1" a round table of one, ids beginning "absent" are unknown (404); any other is a single run."""
    if workflow_id.startswith("absent"):
        return 404, {"detail": "Workflow not found: %s" % workflow_id}
    session_dir = "%s/sessions/%s" % (st.storage_root(), workflow_id)
    if "-rt2" in workflow_id:
        agents, mode = ["ui_basic", "ui_helper"], "round_table"
    elif "-rt1" in workflow_id:
        agents, mode = ["ui_basic"], "round_table"
    else:
        agents, mode = ["ui_basic"], "single"
    return 200, {"task_id": workflow_id, "agent_id": agents[0], "session_dir": session_dir, "mode": mode,
                 "agent_ids": agents, "moderator_id": agents[0] if mode == "round_table" else None}
