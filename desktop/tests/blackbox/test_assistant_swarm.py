"""Assistant turns and multi-agent pipelines through the harness, against the real daemon with the real
stand-in backend as its child: the relayed "assistant:" events and outcomes, approval and continuation,
cancellation, and swarms with their checkpoint files, retries, failures and resume."""
import json
import os
import re
import unittest
import urllib.parse

from agent_fixtures import AgentWorld, RealDaemon, free_port, header
from harness import Dirs, Harness, wait_until

DAEMON_BIN = os.environ.get("CORVANED_BIN", "")
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
BUSY = "Backend returned HTTP %d \u2014 the engine may still be starting. Please retry in a moment."

# The stand-in's "ok" turn: (interface event, payload without "_seq", "_seq"), in stream order.
ASSISTANT_OK = [
    ("assistant:token", {"i": 0, "name": "token"}, 1),
    # "foo" (unknown) takes _seq 2 and is not relayed
    ("assistant:injection", {"i": 1, "name": "injection"}, 3),
    ("assistant:suggestions", {"i": 2, "name": "suggestions"}, 4),
    ("assistant:session_meta", {"i": 3, "name": "session_meta"}, 5),
    ("assistant:ui_projection", {"i": 4, "name": "ui_projection"}, 6),
    ("assistant:round", {"i": 5, "name": "round_complete"}, 7),
    ("assistant:tool_start", {"i": 6, "name": "tool_call_start"}, 8),
    ("assistant:tool_result", {"i": 7, "name": "tool_call_result"}, 9),
    ("assistant:tool_progress", {"i": 8, "name": "tool_call_progress"}, 10),
    ("assistant:tool_args_delta", {"i": 9, "name": "tool_call_args_delta"}, 11),
    ("assistant:approval_requested", {"i": 10, "name": "approval_requested"}, 12),
    ("assistant:error", {"message": "recovered", "i": 11}, 13),
    ("assistant:done", {"status": "completed", "answer": "A", "total_rounds": 2}, 14),
]


def turn(conversation_id, status, answer=None, rounds=None, error=None):
    return {"conversation_id": conversation_id, "status": status, "answer": answer, "total_rounds": rounds,
            "error": error}


def pairs(text):
    return json.loads(text, object_pairs_hook=lambda p: [list(kv) for kv in p])


def checkpoint_text(obj):
    """The exact text of a checkpoint: two-space pretty JSON, no line feed at the end."""
    return json.dumps(obj, indent=2, ensure_ascii=False)


@unittest.skipUnless(DAEMON_BIN, "needs the real daemon (CORVANED_BIN)")
class AssistantThroughDaemon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = AgentWorld(through_daemon=True)

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def requests_to(self, route):
        return [r for r in self.w.requests() if r["target"].startswith("/api/apps/assistant/" + route)]

    def assistant_events(self, mark):
        return [(n, p) for n, p in self.w.events_since(mark) if n.startswith("assistant:")]

    def test_turn_relays_every_event_and_ends_with_its_outcome(self):
        w = self.w
        mark = w.mark()
        payload = {"scenario": "ok", "conversation_id": "c-ok", "messages": [{"role": "user", "text": "hi"}]}
        answer = w.h.ok("dispatch_assistant", {"params": {
            "conversation_id": "c-ok", "payload": payload, "store_id": " default", "staff_id": "s-1",
            "user_timezone": "  Europe/Paris  "}})
        self.assertEqual(answer, turn("c-ok", "completed", "A", 2))
        got = self.assistant_events(mark)
        self.assertEqual(got, [(n, {**p, "_seq": s}) for n, p, s in ASSISTANT_OK])
        req = self.requests_to("execute")[-1]
        self.assertEqual(json.loads(req["body"]), payload)
        # Sent although it reads "default" once trimmed (HTTP itself drops the blank around a value).
        self.assertEqual(header(req, "X-Zentha-Store").strip(), "default")
        self.assertEqual(header(req, "X-Staff-Id"), "s-1")
        self.assertEqual(header(req, "X-Timezone"), "Europe/Paris")
        self.assertIsNone(header(req, "Authorization"))
        self.assertIsNotNone(header(req, "x-corvane-service-token"))
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})

    def test_outcome_variants(self):
        w = self.w
        cases = [
            ({"scenario": "nostatus"}, turn("c-v", "completed"), [("assistant:done", {"_seq": 1})]),
            ({"scenario": "error_only"}, turn("c-v", "failed", error="M"),
             [("assistant:error", {"message": "M", "_seq": 1})]),
            ({"scenario": "split"}, turn("c-v", "completed", "caf\u00e9", 1),
             [("assistant:done", {"status": "completed", "answer": "caf\u00e9", "total_rounds": 1, "_seq": 1})]),
            ({"scenario": "http502"}, turn("c-v", "failed", error=BUSY % 502),
             [("assistant:error", {"conversation_id": "c-v", "message": BUSY % 502})]),
        ]
        for payload, outcome, events in cases:
            with self.subTest(payload=payload):
                mark = w.mark()
                self.assertEqual(w.h.ok("dispatch_assistant", {"params": ["c-v", payload, None, None, None]}), outcome)
                self.assertEqual(self.assistant_events(mark), events)
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})

    def test_approval_pause_then_continue(self):
        w = self.w
        mark = w.mark()
        first = w.h.ok("dispatch_assistant", {"params": {"conversation_id": "c-appr",
                                                          "payload": {"scenario": "approval"}}})
        self.assertEqual(first, turn("c-appr", "awaiting_approval", rounds=1))
        self.assertEqual(self.assistant_events(mark)[-1],
                         ("assistant:done", {"status": "awaiting_approval", "total_rounds": 1, "_seq": 3}))
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": ["c-appr"]})

        second = w.h.ok("continue_assistant", {"params": {
            "conversation_id": "c-appr", "from_round": 1, "approval_data": {"approved": True}, "model": "m1",
            "staff_id": "s-2", "store_id": "shop", "user_timezone": " "}})
        self.assertEqual(second, turn("c-appr", "completed", "resumed from round 1", 2))
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})
        req = self.requests_to("continue")[-1]
        self.assertEqual(pairs(req["body"]), [["conversation_id", "c-appr"], ["from_round", 1], ["injection", None],
                                              ["approval_data", [["approved", True]]], ["provider", None],
                                              ["model", "m1"], ["staff_id", "s-2"]])
        self.assertEqual(header(req, "X-Zentha-Store"), "shop")
        self.assertIsNone(header(req, "X-Timezone"))

    def test_a_turn_carries_only_its_own_callers_staff_id(self):
        # One program serves every user who signs in to its window in turn:
        # nothing of an earlier caller may ride along on a later request,
        # not even on a conversation that earlier caller left paused.
        w = self.w
        calls = [
            ("dispatch_assistant", {"conversation_id": "c-who", "payload": {"scenario": "approval"},
                                    "staff_id": "S-1001"}, "execute", "S-1001"),
            ("dispatch_assistant", {"conversation_id": "c-next", "payload": {"scenario": "nostatus"}},
             "execute", None),
            ("continue_assistant", {"conversation_id": "c-who", "from_round": 1,
                                    "approval_data": {"approved": True}}, "continue", None),
            ("dispatch_assistant", {"conversation_id": "c-other", "payload": {"scenario": "nostatus"},
                                    "staff_id": "S-1002"}, "execute", "S-1002"),
        ]
        for command, params, route, staff in calls:
            with self.subTest(command=command, conversation=params["conversation_id"]):
                w.h.ok(command, {"params": params})
                req = self.requests_to(route)[-1]
                self.assertEqual(header(req, "X-Staff-Id"), staff)
                self.assertIsNone(header(req, "Authorization"))
                if route == "continue":
                    self.assertEqual(json.loads(req["body"])["staff_id"], staff)
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})

    def test_cancel_while_streaming(self):
        w = self.w
        cid = "c idle/1"
        mark = w.mark()
        ident = w.h.send("dispatch_assistant", {"params": {"conversation_id": cid,
                                                           "payload": {"scenario": "idle", "conversation_id": cid}}})
        w.wait_event(mark, "assistant:token")
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": [cid]})
        self.assertEqual(w.h.ok("cancel_assistant", {"params": {"conversation_id": cid}}),
                         {"conversation_id": cid, "cancelled": True})
        answer = w.h.wait(ident)
        self.assertEqual(answer["ok"], turn(cid, "cancelled", error="Cancelled by user"))
        self.assertEqual(self.assistant_events(mark)[1:], [
            ("assistant:error", {"conversation_id": cid, "message": "Cancelled by user"}),
            ("assistant:done", {"conversation_id": cid, "status": "cancelled", "error": "Cancelled by user"})])
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})
        # The id travels as one path segment.
        self.assertEqual(self.requests_to("cancel")[-1]["target"], "/api/apps/assistant/cancel/c%20idle%2F1")

    def test_cancel_of_unknown_ids_follows_the_backend(self):
        w = self.w
        self.assertEqual(w.h.ok("cancel_assistant", {"params": {"conversation_id": "ghost"}}),
                         {"conversation_id": "ghost", "cancelled": True})
        self.assertEqual(w.h.ok("cancel_assistant", {"params": ["no-such"]}),
                         {"conversation_id": "no-such", "cancelled": False})

    def test_header_values_with_control_characters_are_refused(self):
        w = self.w
        before = len(self.requests_to("execute"))
        mark = w.mark()
        answer = w.h.call("dispatch_assistant", {"params": {"conversation_id": "c-hdr", "payload": None,
                                                            "staff_id": "s\r\nX-Injected: 1"}})
        self.assertTrue(answer["err"].startswith("HTTP request to assistant backend failed: "), answer)
        self.assertEqual(self.assistant_events(mark), [])
        self.assertEqual(len(self.requests_to("execute")), before)
        self.assertEqual(w.h.ok("assistant_dispatch_status"), {"running": []})

    def test_argument_errors(self):
        h = self.w.h
        cases = [
            ("dispatch_assistant", ["c"], "invalid length 1, expected struct AssistantDispatchParams with 5 elements"),
            ("dispatch_assistant", {"conversation_id": "c"}, "missing field `payload`"),
            ("continue_assistant", {"conversation_id": "c", "from_round": -1},
             "invalid value: integer `-1`, expected u32"),
            ("continue_assistant", {"conversation_id": "c", "from_round": 1.0},
             "invalid type: floating point `1.0`, expected u32"),
            ("cancel_assistant", ["a", "b"], "invalid length 2, expected fewer elements in array"),
        ]
        for cmd, params, msg in cases:
            with self.subTest(cmd=cmd, params=params):
                self.assertEqual(h.call(cmd, {"params": params})["err"],
                                 "invalid args `params` for command `%s`: %s" % (cmd, msg))


class AssistantUnreachable(unittest.TestCase):
    def test_closed_port(self):
        dirs = Dirs()
        port = free_port()
        h = Harness(dirs, ["--api-base-wait-ms", "200"], env={"INTERNAL_API_BASE_URL": "http://127.0.0.1:%d" % port})
        try:
            h.ok("__setup")
            answer = h.call("dispatch_assistant", {"params": {"conversation_id": "c", "payload": {}}})
            self.assertTrue(answer["err"].startswith("HTTP request to assistant backend failed: "), answer)
            answer = h.call("continue_assistant", {"params": {"conversation_id": "c", "from_round": 0}})
            self.assertTrue(answer["err"].startswith("HTTP request to assistant /continue failed: "), answer)
            self.assertEqual(h.ok("assistant_dispatch_status"), {"running": []})
            self.assertEqual(h.ok("cancel_assistant", {"params": {"conversation_id": "c"}}),
                             {"conversation_id": "c", "cancelled": False})
            self.assertEqual([e for e in h.events if e["event"].startswith("assistant:")], [])
        finally:
            h.close()
            dirs.cleanup()


@unittest.skipUnless(DAEMON_BIN, "needs the real daemon (CORVANED_BIN)")
class SwarmThroughDaemon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = AgentWorld(through_daemon=True)
        cls.url = cls.w.server.base + "/api/apps/agent/execute"

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def pdir(self, task_id):
        return os.path.join(self.w.storage, "sessions", task_id, "pipeline")

    def read(self, task_id, name):
        with open(os.path.join(self.pdir(task_id), name), encoding="utf-8") as f:
            return f.read()

    def run_swarm(self, cmd, params, limit=60):
        """Runs the command and waits for its run's "swarm:finished"; answers (answer, the run's events)."""
        w = self.w
        mark = w.mark()
        answer = w.h.ok(cmd, {"params": params})
        pid = answer["pipeline_id"]

        def mine():
            return [(n, p) for n, p in w.events_since(mark)
                    if n.startswith("swarm:") and (p.get("pipeline_id") == pid or
                                                   (n == "swarm:progress" and p["task_id"] == answer["task_id"]) or
                                                   (n == "swarm:progress" and p["event"] == "pipeline_finished"))]
        wait_until(lambda: any(n == "swarm:finished" for n, _ in mine()), limit)
        # The relay forwards progress from a thread of its own, so the run's last progress events may
        # follow "swarm:finished": wait for the one that ends the run, its end or its last failure.
        wait_until(lambda: any(n == "swarm:progress" and (p["event"] == "pipeline_finished" or
                                                          (p["event"] == "phase_failed" and p["retries_left"] == 0))
                               for n, p in mine()), 10)
        return answer, mine()

    def phase_requests(self, task_id):
        out = []
        for r in self.w.requests_for(task_id):
            if r["target"] == "/api/apps/agent/execute":
                out.append(r)
        return out

    def test_three_agents_write_exact_checkpoints(self):
        answer, events = self.run_swarm("start_swarm", {"task_id": "sw-three", "agent_ids": ["ok", "ok", "ok"]})
        self.assertEqual(list(answer), ["task_id", "pipeline_id", "total_phases"])
        self.assertEqual(answer["task_id"], "sw-three")
        self.assertRegex(answer["pipeline_id"], r"^swarm-sw-three-\d+$")
        self.assertEqual(answer["total_phases"], 3)
        pid = answer["pipeline_id"]

        self.assertEqual(events[0], ("swarm:started", answer))
        progress = [p for n, p in events if n == "swarm:progress"]
        self.assertEqual([(p["event"], p.get("phase")) for p in progress],
                         [("phase_started", 0), ("phase_completed", 0), ("phase_started", 1), ("phase_completed", 1),
                          ("phase_started", 2), ("phase_completed", 2), ("pipeline_finished", None)])
        self.assertEqual(list(progress[1]), ["task_id", "event", "phase", "agent_id", "elapsed_ms"])
        self.assertEqual(progress[-1], {"task_id": "sw-three", "event": "pipeline_finished", "total_phases": 3})
        self.assertIn(("swarm:finished", {"task_id": "sw-three", "pipeline_id": pid, "status": "completed",
                                          "error": None}), events)

        self.assertEqual(sorted(os.listdir(self.pdir("sw-three"))),
                         ["phase_000.json", "phase_001.json", "phase_002.json"])
        previous_updated = None
        for k in range(3):
            text = self.read("sw-three", "phase_%03d.json" % k)
            state = json.loads(text)
            self.assertEqual(list(state), ["task_id", "pipeline_id", "current_phase", "total_phases",
                                           "visited_agent_ids", "started_at", "updated_at", "payload",
                                           "phase_results"])
            self.assertEqual(state["task_id"], "sw-three")
            self.assertEqual(state["pipeline_id"], pid)
            self.assertEqual(state["current_phase"], k)
            self.assertEqual(state["total_phases"], 3)
            self.assertEqual(state["visited_agent_ids"], ["ok"] * (k + 1))
            self.assertRegex(state["started_at"], STAMP)
            self.assertEqual(list(state["payload"]), ["phase_%d_result" % i for i in range(k + 1)])
            for i in range(k + 1):
                self.assertEqual(state["payload"]["phase_%d_result" % i],
                                 {"status": "completed", "agent_id": "ok", "phase": i, "attempt": 1})
            self.assertEqual(len(state["phase_results"]), k + 1)
            outcome = state["phase_results"][k]
            self.assertEqual(list(outcome), ["phase_index", "agent_id", "status", "started_at", "completed_at",
                                             "error"])
            self.assertEqual((outcome["phase_index"], outcome["agent_id"], outcome["status"], outcome["error"]),
                             (k, "ok", "Completed", None))
            self.assertRegex(outcome["completed_at"], STAMP)
            if previous_updated:
                self.assertGreaterEqual(outcome["started_at"], previous_updated)
            previous_updated = state["updated_at"]
            # Byte for byte: pretty JSON with two spaces, no line feed after the closing brace.
            self.assertEqual(text, checkpoint_text(state))

        reqs = self.phase_requests("sw-three")
        self.assertEqual(len(reqs), 3)
        for k, req in enumerate(reqs):
            self.assertEqual(pairs(req["body"]), [
                ["task_id", "sw-three"], ["agent_id", "ok"], ["session_id", "ses-sw-three-swarm-%d" % k],
                ["delegation_depth", 0], ["parent_session_id", None], ["visited_agent_ids", ["ok"] * (k + 1)],
                ["session_dir", "storage/sessions/sw-three/pipeline/phase_%03d" % k], ["max_rounds", 8]])
            for name in ("X-Zentha-Store", "X-Timezone", "X-Staff-Id", "Authorization"):
                self.assertIsNone(header(req, name))
            self.assertTrue((header(req, "Content-Type") or "").startswith("application/json"))
        self.assertEqual(self.w.h.ok("swarm_status"), {"running": []})

    def test_flaky_phase_is_retried(self):
        answer, events = self.run_swarm("start_swarm", ["sw-flaky", ["ok", "flaky2"], 3])
        progress = [p for n, p in events if n == "swarm:progress"]
        failed = [p for p in progress if p["event"] == "phase_failed"]
        error = ("HTTP transport error for %s: HTTP error: HTTP status server error (500 Internal Server Error) "
                 "for url (%s)" % (self.url, self.url))
        self.assertEqual(failed, [
            {"task_id": "sw-flaky", "event": "phase_failed", "phase": 1, "agent_id": "flaky2", "error": error,
             "retries_left": 2},
            {"task_id": "sw-flaky", "event": "phase_failed", "phase": 1, "agent_id": "flaky2", "error": error,
             "retries_left": 1}])
        self.assertEqual([list(p) for p in failed][0], ["task_id", "event", "phase", "agent_id", "error",
                                                         "retries_left"])
        self.assertIn(("swarm:finished", {"task_id": "sw-flaky", "pipeline_id": answer["pipeline_id"],
                                          "status": "completed", "error": None}), events)
        state = json.loads(self.read("sw-flaky", "phase_001.json"))
        self.assertEqual(state["payload"]["phase_1_result"]["attempt"], 3)
        self.assertEqual(len(state["phase_results"]), 2)
        self.assertFalse(os.path.exists(os.path.join(self.pdir("sw-flaky"), "phase_001_FAILED.json")))
        self.assertTrue(all(pairs(r["body"])[-1] == ["max_rounds", 3] for r in self.phase_requests("sw-flaky")))

    def test_failing_phase_then_resume(self):
        answer, events = self.run_swarm("start_swarm", {"task_id": "sw-fail", "agent_ids": ["ok", "failing", "ok"]})
        retries = [p["retries_left"] for n, p in events if n == "swarm:progress" and p["event"] == "phase_failed"]
        self.assertEqual(retries, [2, 1, 0])
        error = ("HTTP transport error for %s: HTTP error: HTTP status server error (500 Internal Server Error) "
                 "for url (%s)" % (self.url, self.url))
        self.assertIn(("swarm:finished", {"task_id": "sw-fail", "pipeline_id": answer["pipeline_id"],
                                          "status": "failed", "error": error}), events)
        self.assertFalse(any(p.get("event") == "pipeline_finished" for n, p in events if n == "swarm:progress"))
        text = self.read("sw-fail", "phase_001_FAILED.json")
        record = json.loads(text)
        self.assertEqual(list(record), ["phase", "error", "failed_at"])
        self.assertEqual(record["phase"], 1)
        self.assertEqual(record["error"], error)
        self.assertRegex(record["failed_at"], STAMP)
        self.assertEqual(text, checkpoint_text(record))
        self.assertEqual(sorted(os.listdir(self.pdir("sw-fail"))), ["phase_000.json", "phase_001_FAILED.json"])
        self.assertEqual(self.w.h.ok("swarm_status"), {"running": []})

        first = json.loads(self.read("sw-fail", "phase_000.json"))
        answer, events = self.run_swarm("resume_swarm", {"task_id": "sw-fail", "agent_ids": ["ok", "ok", "ok"]})
        self.assertEqual(list(answer), ["task_id", "pipeline_id", "resumed_from_phase", "total_phases"])
        self.assertRegex(answer["pipeline_id"], r"^swarm-sw-fail-resume-\d+$")
        self.assertEqual((answer["resumed_from_phase"], answer["total_phases"]), (1, 3))
        self.assertEqual(events[0], ("swarm:resumed", answer))
        self.assertEqual([(p["event"], p.get("phase")) for n, p in events if n == "swarm:progress"],
                         [("phase_started", 1), ("phase_completed", 1), ("phase_started", 2), ("phase_completed", 2),
                          ("pipeline_finished", None)])
        self.assertIn(("swarm:finished", {"task_id": "sw-fail", "pipeline_id": answer["pipeline_id"],
                                          "status": "completed", "error": None}), events)
        last = json.loads(self.read("sw-fail", "phase_002.json"))
        # The checkpoint's state goes on unchanged: the first run's pipeline id and phase 0 stay.
        self.assertEqual(last["pipeline_id"], first["pipeline_id"])
        self.assertEqual(last["visited_agent_ids"], ["ok", "ok", "ok"])
        self.assertEqual(last["phase_results"][0], first["phase_results"][0])
        self.assertEqual(self.read("sw-fail", "phase_001_FAILED.json"), text)  # never removed

        h = self.w.h
        self.assertEqual(h.call("resume_swarm", {"params": {"task_id": "sw-fail", "agent_ids": ["ok", "ok", "ok"]}})
                         ["err"], "pipeline already completed (last checkpoint = phase 2, total = 3)")
        self.assertEqual(h.call("resume_swarm", {"params": {"task_id": "sw-none", "agent_ids": ["ok"]}})["err"],
                         "no checkpoint found for task sw-none")

    def test_resume_reports_bad_checkpoints(self):
        d = self.pdir("sw-bad")
        os.makedirs(d)
        with open(os.path.join(d, "phase_3.json"), "w") as f:
            f.write("{}")
        h = self.w.h
        self.assertEqual(h.call("resume_swarm", {"params": ["sw-bad", ["a"] * 5, None]})["err"],
                         "checkpoint read failed: checkpoint I/O error at %s: No such file or directory (os error 2)"
                         % os.path.join(d, "phase_003.json"))
        state = json.loads(self.read("sw-three", "phase_000.json")) if os.path.exists(
            os.path.join(self.pdir("sw-three"), "phase_000.json")) else None
        with open(os.path.join(d, "phase_003.json"), "w") as f:
            f.write(json.dumps({"task_id": "sw-bad", "pipeline_id": "p", "current_phase": 2, "total_phases": 5,
                                "visited_agent_ids": [], "started_at": "a", "updated_at": "b", "payload": {},
                                "phase_results": []}))
        self.assertEqual(h.call("resume_swarm", {"params": ["sw-bad", ["a"] * 5, None]})["err"],
                         "checkpoint read failed: pipeline aborted at phase 3: checkpoint current_phase (2) does not "
                         "match requested phase (3)")
        del state

    def test_resume_writes_under_the_task_it_was_asked_for(self):
        d = self.pdir("sw-victim")
        os.makedirs(d)
        planted = {"task_id": "../../escaped", "pipeline_id": "p-old", "current_phase": 0, "total_phases": 2,
                   "visited_agent_ids": ["ok"], "started_at": "2024-05-01T10:00:00Z",
                   "updated_at": "2024-05-01T10:00:00Z", "payload": {"phase_0_result": None},
                   "phase_results": []}
        with open(os.path.join(d, "phase_000.json"), "w") as f:
            f.write(json.dumps(planted))
        answer, events = self.run_swarm("resume_swarm", {"task_id": "sw-victim", "agent_ids": ["ok", "ok"]})
        self.assertIn(("swarm:finished", {"task_id": "sw-victim", "pipeline_id": answer["pipeline_id"],
                                          "status": "completed", "error": None}), events)
        self.assertTrue(os.path.exists(os.path.join(d, "phase_001.json")))
        self.assertFalse(os.path.exists(os.path.join(self.w.storage, "..", "escaped")))
        self.assertFalse(os.path.exists(os.path.join(self.w.storage, "sessions", "..", "..", "escaped")))

    def test_status_lists_a_running_swarm(self):
        w = self.w
        mark = w.mark()
        answer = w.h.ok("start_swarm", {"params": {"task_id": "sw-slow", "agent_ids": ["slow"], "max_rounds": None}})
        listed = w.h.ok("swarm_status")["running"]
        self.assertIn({"task_id": "sw-slow", "pipeline_id": answer["pipeline_id"], "agent_ids": ["slow"],
                       "status": "running"}, listed)
        w.wait_event(mark, "swarm:finished", 60)
        self.assertEqual(w.h.ok("swarm_status"), {"running": []})
        w.wait_event(mark, "swarm:progress", 10)
        wait_until(lambda: any(n == "swarm:progress" and p["event"] == "pipeline_finished"
                               for n, p in w.events_since(mark)), 10)

    def test_command_errors(self):
        h = self.w.h
        cases = [
            ("start_swarm", {"task_id": "t", "agent_ids": []}, "agent_ids must not be empty"),
            ("resume_swarm", {"task_id": "t-missing", "agent_ids": []}, "agent_ids must not be empty"),
            ("start_swarm", {"task_id": "../x", "agent_ids": ["ok"]}, "Invalid task_id"),
            ("resume_swarm", {"task_id": "a/b", "agent_ids": ["ok"]}, "Invalid task_id"),
            ("start_swarm", ["t", ["ok"]],
             "invalid args `params` for command `start_swarm`: invalid length 2, expected struct StartSwarmParams "
             "with 3 elements"),
            ("resume_swarm", {"agent_ids": ["ok"]},
             "invalid args `params` for command `resume_swarm`: missing field `task_id`"),
            ("start_swarm", {"task_id": "t", "agent_ids": ["ok"], "max_rounds": 4294967296},
             "invalid args `params` for command `start_swarm`: invalid value: integer `4294967296`, expected u32"),
        ]
        mark = self.w.mark()
        for cmd, params, err in cases:
            with self.subTest(cmd=cmd, params=params):
                self.assertEqual(h.call(cmd, {"params": params})["err"], err)
        self.assertEqual([n for n, _ in self.w.events_since(mark) if n.startswith("swarm:")], [])
        self.assertFalse(os.path.exists(os.path.join(self.w.storage, "x")))


@unittest.skipUnless(DAEMON_BIN, "needs the real daemon (CORVANED_BIN)")
class SwarmFollowsTheResolvedConnection(unittest.TestCase):
    def test_remote_daemon_on_a_free_port(self):
        dirs = Dirs()
        log = dirs.path("agent-log.jsonl")
        open(log, "w").close()
        daemon = RealDaemon(log)
        h = None
        try:
            dirs.write("ald/connection.json", json.dumps(
                {"mode": "remote", "headless": {"bind": "0.0.0.0", "port": 9370}, "remote": {"url": daemon.base}}))
            h = Harness(dirs)  # no INTERNAL_API_BASE_URL and no port variables
            h.ok("__setup")
            self.assertTrue(wait_until(lambda: (h.ok("get_connection_snapshot") or {}).get("api_base") == daemon.base, 30))
            answer = h.ok("start_swarm", {"params": {"task_id": "sw-remote", "agent_ids": ["ok"]}})

            def finished():
                with h.cond:
                    return [e["payload"] for e in h.events if e["event"] == "swarm:finished"]
            done = wait_until(finished, 60)
            self.assertEqual(done, [{"task_id": "sw-remote", "pipeline_id": answer["pipeline_id"],
                                     "status": "completed", "error": None}])
            storage = os.path.join(dirs.ald, "storage")
            self.assertTrue(os.path.exists(os.path.join(storage, "sessions", "sw-remote", "pipeline",
                                                        "phase_000.json")))
        finally:
            if h:
                h.close()
            daemon.close()
            dirs.cleanup()


if __name__ == "__main__":
    unittest.main()
