"""Agent tasks through the harness against the real stand-in backend, directly and through the real
daemon: dispatch, the relayed events, continuation, cancellation, the session log on disk."""
import json
import os
import re
import time
import unittest

from agent_fixtures import RELAYED, AgentWorld, free_port, header
from harness import Dirs, Harness, wait_until

DAEMON_BIN = os.environ.get("CORVANED_BIN", "")

OK_OUTCOME = {"task_id": None, "status": "completed", "deliverable_id": "inst-1", "total_rounds": 2, "error": None}
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def outcome(task_id, status="failed", deliverable=None, rounds=None, error=None):
    return {"task_id": task_id, "status": status, "deliverable_id": deliverable, "total_rounds": rounds,
            "error": error}


def pairs(text):
    """A JSON object's members in their order."""
    return json.loads(text, object_pairs_hook=lambda p: [list(kv) for kv in p])


def session_json(session_id, task_id, agent_id, status, started_at, completed_at, depth=0, parent=None,
                 visited=(), max_rounds=8):
    """session.json's exact text."""
    def s(v):
        return "null" if v is None else json.dumps(v, ensure_ascii=False)
    vis = "[]" if not visited else "[\n" + ",\n".join("    " + s(v) for v in visited) + "\n  ]"
    return ("{\n"
            f'  "session_id": {s(session_id)},\n'
            f'  "task_id": {s(task_id)},\n'
            f'  "agent_id": {s(agent_id)},\n'
            f'  "status": {s(status)},\n'
            f'  "started_at": {s(started_at)},\n'
            f'  "completed_at": {s(completed_at)},\n'
            f'  "delegation_depth": {depth},\n'
            f'  "parent_session_id": {s(parent)},\n'
            f'  "visited_agent_ids": {vis},\n'
            f'  "max_rounds": {max_rounds}\n'
            "}")


CRLF_EDGE = [("agent:token", [1, 2]), ("agent:token", 5), ("agent:token", {"n": 2, "_seq": 3}),
             ("agent:token", {"_seq": 4, "a": 1}), ("agent:token", {"crlf": 1, "_seq": 5})]

# agent id -> (relayed events between "task:dispatched" and the closing event, outcome without task_id)
STREAM_CASES = {
    "parse_edge": (CRLF_EDGE, ("completed", "inst-1", 2, None)),
    "split": ([("agent:token", {"part": "one", "_seq": 1}), ("agent:token", {"n": 2, "_seq": 2}),
               ("agent:token", {"n": 3, "_seq": 3})], ("completed", "inst-1", 2, None)),
    "utf8_split": ([("agent:token", {"t": "caf\u00e9", "_seq": 1})], ("completed", "inst-1", 2, None)),
    "nonutf8": ([("agent:token", {"good": 1, "_seq": 1})], ("completed", "inst-1", 2, None)),
    "done_failed": ([("agent:error", "RELAY:E")], ("failed", None, None, "E")),
    "done_completed_error": ([], ("completed", None, None, "E")),
    "done_empty": ([], ("failed", None, None, None)),
    "done_array": ([], ("failed", None, None, None)),
    "rounds_negative": ([], ("completed", None, None, None)),
    "rounds_fraction": ([], ("completed", None, None, None)),
    "rounds_huge": ([], ("completed", None, 2, None)),
    "error_only": ([("agent:error", {"message": "M", "_seq": 1})], ("failed", None, None, "M")),
    "error_nomsg": ([("agent:error", {"_seq": 1})], ("failed", None, None, "Unknown error")),
    "error_then_done": ([("agent:error", {"message": "M", "_seq": 1})], ("failed", None, None, None)),
    "done_open": ([], ("completed", "inst-1", 2, None)),
}


class AgentCases:
    through_daemon = False

    @classmethod
    def setUpClass(cls):
        cls.w = AgentWorld(cls.through_daemon)
        cls.h = cls.w.h

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def session_file(self, task_id):
        return os.path.join(self.w.storage, "sessions", task_id, "session.json")

    def read_session(self, task_id):
        with open(self.session_file(task_id), encoding="utf-8") as f:
            return f.read()

    def run_task(self, params, limit=60):
        mark = self.w.mark()
        answer = self.h.call("dispatch_task", {"params": params}, limit=limit)
        return answer, self.w.events_since(mark)

    def relayed(self, events):
        """The events between "task:dispatched" and the closing event(s)."""
        inner = events[1:]
        while inner and inner[-1][0] in ("task:completed", "task:failed"):
            inner = inner[:-1]
        return inner

    # -- the main road ---------------------------------------------------------
    def test_one_task_relays_every_event_and_closes_its_session(self):
        tid = "t-ok"
        answer, events = self.run_task({"task_id": tid, "agent_id": "ok", "store_id": " s1 ",
                                        "user_timezone": " UTC "})
        self.assertEqual(answer.get("ok"), dict(OK_OUTCOME, task_id=tid), answer)

        names = [n for n, _ in events]
        expected = (["task:dispatched", "agent:session_meta", "session:started"]
                    + [to for _, to in RELAYED[1:]] + ["task:completed"])
        self.assertEqual(names, expected)
        dispatched = events[0][1]
        sid = dispatched["session_id"]
        self.assertRegex(sid, r"^ses-t-ok-\d+$")
        self.assertEqual(list(dispatched), ["task_id", "agent_id", "session_id"])
        self.assertEqual(dispatched, {"task_id": tid, "agent_id": "ok", "session_id": sid})
        self.assertEqual(events[1][1], {"x": 1, "_seq": 1})
        self.assertEqual(list(events[2][1].items()), [("task_id", tid), ("session_id", sid), ("agent_id", "ok")])
        seqs = [p["_seq"] for n, p in events[3:-1]]
        self.assertEqual(seqs, list(range(2, 29)))
        self.assertEqual(events[-2][1]["message"], "tool exploded")
        self.assertEqual(list(events[-1][1].items()), [("task_id", tid), ("status", "completed"),
                                                       ("deliverable_id", "inst-1"), ("error", None)])

        [req] = self.w.requests_for(tid)
        self.assertEqual(req["method"], "POST")
        self.assertEqual(req["target"], "/api/apps/agent/execute")
        session_dir = os.path.join(self.w.storage, "sessions", tid)
        self.assertEqual(pairs(req["body"]), [
            ["task_id", tid], ["agent_id", "ok"], ["session_id", sid], ["delegation_depth", 0],
            ["parent_session_id", None], ["visited_agent_ids", []], ["session_dir", session_dir],
            ["max_rounds", 8]])
        self.assertEqual(header(req, "X-Zentha-Store"), "s1")
        self.assertEqual(header(req, "X-Timezone"), "UTC")
        self.assertEqual(header(req, "Content-Type"), "application/json")
        self.assertIsNone(header(req, "Authorization"))
        if self.through_daemon:
            self.assertRegex(header(req, "x-corvane-service-token") or "", r"^[0-9a-f]{64}$")

        text = self.read_session(tid)
        m = re.search(r'"started_at": "(' + STAMP + ')"', text)
        c = re.search(r'"completed_at": "(' + STAMP + ')"', text)
        self.assertTrue(m and c, text)
        self.assertEqual(text, session_json(sid, tid, "ok", "completed", m.group(1), c.group(1)))

        rounds = self.h.ok("session_rounds", {"params": {"task_id": tid}})
        self.assertEqual(rounds, [{"round": 1, "text": "round 1"}, {"round": 2, "text": "round 2"}])
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_cancel_while_idle(self):
        tid = "t-idle"
        mark = self.w.mark()
        ident = self.h.send("dispatch_task", {"params": {"task_id": tid, "agent_id": "idle", "max_rounds": 3,
                                                        "visited_agent_ids": ["a", "b"], "delegation_depth": 2,
                                                        "parent_session_id": "ses-p"}})
        started = self.w.wait_event(mark, "session:started")
        sid = started["session_id"]
        before = self.read_session(tid)
        m = re.search(r'"started_at": "(' + STAMP + ')"', before)
        self.assertEqual(before, session_json(sid, tid, "idle", "running", m.group(1), None, depth=2,
                                              parent="ses-p", visited=["a", "b"], max_rounds=3))
        running = self.h.ok("dispatch_status")["running"]
        self.assertEqual([list(p.items()) for p in running], [[
            ("task_id", tid), ("agent_id", "idle"), ("session_id", sid), ("delegation_depth", 2),
            ("parent_session_id", "ses-p"), ("visited_agent_ids", ["a", "b"]),
            ("session_dir", os.path.join(self.w.storage, "sessions", tid))]])

        cancel_mark = self.w.mark()
        sent = time.monotonic()
        cancel_id = self.h.send("cancel_dispatch", {"params": {"task_id": tid}})
        self.w.wait_event(cancel_mark, "agent:error")
        seen = time.monotonic() - sent
        self.assertLess(seen, 5.0)  # sampled every 120 ms; the bound only guards against a hang
        self.assertEqual(self.h.wait(cancel_id)["ok"],
                         {"task_id": tid, "cancelled_local": True, "cancelled_backend": True})
        answer = self.h.wait(ident)
        self.assertEqual(answer["ok"], outcome(tid, "cancelled", error="Cancelled by user"))
        tail = [e for e in self.w.events_since(cancel_mark)]
        self.assertEqual(tail, [
            ("agent:error", {"task_id": tid, "message": "Cancelled by user"}),
            ("task:failed", {"task_id": tid, "status": "cancelled", "deliverable_id": None}),
            ("task:failed", {"task_id": tid, "status": "cancelled", "deliverable_id": None,
                             "error": "Cancelled by user"}),
        ])
        cancels = [r for r in self.w.requests_for(tid) if r["target"].endswith("/cancel")]
        self.assertEqual([(r["method"], r["target"], r["body"]) for r in cancels],
                         [("POST", "/api/apps/workflows/t-idle/cancel", "")])
        after = self.read_session(tid)
        c = re.search(r'"completed_at": "(' + STAMP + ')"', after)
        self.assertEqual(after, session_json(sid, tid, "idle", "cancelled", m.group(1), c.group(1), depth=2,
                                             parent="ses-p", visited=["a", "b"], max_rounds=3))
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_backend_503(self):
        tid = "t-503"
        answer, events = self.run_task({"task_id": tid, "agent_id": "http503"})
        text = ("Backend returned HTTP 503 \u2014 the engine may still be starting. Please retry in a moment.")
        self.assertEqual(answer["ok"], outcome(tid, error=text))
        failed = {"task_id": tid, "status": "failed", "deliverable_id": None, "error": text}
        self.assertEqual(events[1:], [("agent:error", {"task_id": tid, "message": text}),
                                      ("task:failed", failed), ("task:failed", failed)])
        self.assertEqual(events[0][0], "task:dispatched")
        self.assertIn('"status": "failed"', self.read_session(tid))
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_stream_edge_cases(self):
        for agent, (expected, (status, deliverable, rounds, error)) in STREAM_CASES.items():
            with self.subTest(agent=agent):
                tid = "t-" + agent
                answer, events = self.run_task({"task_id": tid, "agent_id": agent, "session_dir": "/nowhere"})
                self.assertEqual(answer.get("ok"), outcome(tid, status, deliverable, rounds, error), answer)
                want = [(n, {"task_id": tid, "message": p[6:]} if isinstance(p, str) and p.startswith("RELAY:")
                         else p) for n, p in expected]
                self.assertEqual(self.relayed(events), want)
                closing = "task:completed" if status == "completed" else "task:failed"
                self.assertEqual(events[-1], (closing, {"task_id": tid, "status": status,
                                                        "deliverable_id": deliverable, "error": error}))

    def test_read_failure(self):
        tid = "t-readerr"
        answer, events = self.run_task({"task_id": tid, "agent_id": "readerr"})
        result = answer["ok"]
        self.assertEqual(result["status"], "failed")
        self.assertTrue(result["error"].startswith("Stream read error: "), result)
        self.assertEqual(self.relayed(events), [("agent:token", {"t": "last", "_seq": 1})])

    def test_round_table_and_single_bodies(self):
        cases = [
            ({"mode": "round_table", "agent_ids": ["a", "b"], "instance_id": " i ", "store_id": "default"},
             "/api/apps/agent/round-table",
             [["agent_ids", ["a", "b"]], ["moderator_id", "a"], ["SD"], ["max_turns", 12], ["resume", False],
              ["chat_mode", False], ["agent_mode", False], ["instance_id", " i "]], None),
            ({"mode": "round_table", "instance_id": "", "max_turns": 3, "resume": True, "chat_mode": True,
              "agent_mode": True, "moderator_id": "m", "store_id": "Default"},
             "/api/apps/agent/round-table",
             [["agent_ids", []], ["moderator_id", "m"], ["SD"], ["max_turns", 3], ["resume", True],
              ["chat_mode", True], ["agent_mode", True]], "Default"),
            ({"mode": "round_table", "store_id": "  "}, "/api/apps/agent/round-table",
             [["agent_ids", []], ["moderator_id", "ok"], ["SD"], ["max_turns", 12], ["resume", False],
              ["chat_mode", False], ["agent_mode", False]], None),
            ({"mode": "Round_Table"}, "/api/apps/agent/execute", None, None),
            ({"mode": " round_table"}, "/api/apps/agent/execute", None, None),
            ({"mode": "round-table"}, "/api/apps/agent/execute", None, None),
        ]
        for i, (extra, target, keys, store) in enumerate(cases):
            with self.subTest(case=i):
                tid = "t-rt-%d" % i
                params = {"task_id": tid, "agent_id": "ok", "user_timezone": "   "}
                params.update(extra)
                answer, _ = self.run_task(params)
                self.assertEqual(answer["ok"]["status"], "completed")
                [req] = [r for r in self.w.requests_for(tid) if not r["target"].endswith("/cancel")]
                self.assertEqual(req["target"], target)
                body = pairs(req["body"])
                if keys is not None:
                    sd = os.path.join(self.w.storage, "sessions", tid)
                    want = [["task_id", tid]] + [["session_dir", sd] if k == ["SD"] else k for k in keys]
                    self.assertEqual(body, want)
                else:
                    self.assertEqual([k for k, _ in body], ["task_id", "agent_id", "session_id", "delegation_depth",
                                                            "parent_session_id", "visited_agent_ids", "session_dir",
                                                            "max_rounds"])
                self.assertEqual(header(req, "X-Zentha-Store"), store)
                self.assertIsNone(header(req, "X-Timezone"))

    def test_given_session_dir_is_passed_and_never_written(self):
        tid = "t-given"
        before = int(time.time())
        answer, events = self.run_task({"task_id": tid, "agent_id": "ok", "session_dir": "/tmp/s"})
        after = int(time.time())
        self.assertEqual(answer["ok"]["status"], "completed")
        sid = events[0][1]["session_id"]
        secs = int(sid.rsplit("-", 1)[1])
        self.assertTrue(sid.startswith("ses-t-given-") and before <= secs <= after, sid)
        [req] = self.w.requests_for(tid)
        body = dict(pairs(req["body"]))
        self.assertEqual((body["session_dir"], body["session_id"]), ("/tmp/s", sid))
        self.assertFalse(os.path.exists(os.path.join(self.w.storage, "sessions", tid)))

    def test_continue_agent(self):
        tid = "t-cont"
        self.h.ok("session_create", {"params": {"task_id": tid, "agent_id": "ok"}})
        mark = self.w.mark()
        answer = self.h.call("continue_agent", {"params": {"task_id": tid, "agent_id": "ok", "session_dir": "/sd",
                                                           "from_round": 3, "store_id": " s2 "}})
        events = self.w.events_since(mark)
        self.assertEqual(answer["ok"], dict(OK_OUTCOME, task_id=tid))
        self.assertEqual(list(events[0][1].items()), [("task_id", tid), ("agent_id", "ok"), ("session_id", ""),
                                                      ("continued_from_round", 3)])
        self.assertEqual(events[-1], ("task:completed", {"task_id": tid, "status": "completed",
                                                         "deliverable_id": "inst-1"}))
        self.assertEqual(list(events[-1][1]), ["task_id", "status", "deliverable_id"])
        [req] = self.w.requests_for(tid)
        self.assertEqual(req["target"], "/api/apps/agent/continue")
        self.assertEqual(pairs(req["body"]), [["task_id", tid], ["agent_id", "ok"], ["session_id", ""],
                                              ["session_dir", "/sd"], ["from_round", 3], ["injection", None]])
        self.assertEqual(header(req, "X-Zentha-Store"), "s2")
        meta = self.h.ok("session_status", {"params": {"task_id": tid}})
        self.assertEqual(meta["status"], "completed")
        self.assertRegex(meta["completed_at"], STAMP)

        # An array of all eight fields, the optional ones null, is read too; seven is refused.
        mark = self.w.mark()
        arr = self.h.ok("continue_agent", {"params": [tid, "http503", "/sd", 1, "hi", "ses-x", None, None]})
        self.assertEqual(arr["status"], "failed")
        [_, req] = self.w.requests_for(tid)
        self.assertEqual(dict(pairs(req["body"]))["injection"], "hi")
        self.assertEqual(self.w.events_since(mark)[-1][1], {"task_id": tid, "status": "failed",
                                                            "deliverable_id": None})
        short = self.h.call("continue_agent", {"params": [tid, "ok", "/sd", 1, None, None, None]})
        self.assertIn("invalid length 7, expected struct ContinueAgentParams with 8 elements", short["err"])

    def test_cancel_route_takes_the_id_as_one_segment(self):
        for tid, backend in (("a b/c?d#e", True), ("no-such", False), ("..", True)):
            with self.subTest(tid=tid):
                answer = self.h.ok("cancel_dispatch", {"params": {"task_id": tid}})
                self.assertEqual(answer, {"task_id": tid, "cancelled_local": False, "cancelled_backend": backend})
        targets = [r["target"] for r in self.w.requests() if r["target"].endswith("/cancel")]
        self.assertIn("/api/apps/workflows/a%20b%2Fc%3Fd%23e/cancel", targets)
        self.assertIn("/api/apps/workflows/%2E%2E/cancel", targets)

    def test_dispatch_status_lists_a_running_task(self):
        tid = "t-slow"
        ident = self.h.send("dispatch_task", {"params": {"task_id": tid, "agent_id": "slow",
                                                        "session_dir": "/given"}})
        listed = wait_until(lambda: [p for p in self.h.ok("dispatch_status")["running"] if p["task_id"] == tid], 30)
        self.assertTrue(listed)
        self.assertEqual(listed[0]["session_dir"], "/given")
        self.assertEqual(self.h.wait(ident)["ok"]["status"], "completed")
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_bad_task_ids_and_header_values_are_refused(self):
        sessions = os.path.join(self.w.storage, "sessions")
        before = sorted(os.listdir(sessions)) if os.path.isdir(sessions) else []
        for tid in ("../x", "a/b", "..", ".", "a\\b", "x\u0000y", "line\nbreak", "", "/abs"):
            with self.subTest(tid=tid):
                mark = self.w.mark()
                self.assertEqual(self.h.call("dispatch_task", {"params": {"task_id": tid, "agent_id": "ok"}})["err"],
                                 "Invalid task_id")
                self.assertEqual(self.h.call("continue_agent", {"params": {
                    "task_id": tid, "agent_id": "ok", "session_dir": "/s", "from_round": 0}})["err"],
                    "Invalid task_id")
                self.assertEqual(self.h.call("session_create", {"params": {"task_id": tid, "agent_id": "a"}})["err"],
                                 "Invalid task_id")
                self.assertEqual(self.w.events_since(mark), [])
        self.assertEqual(sorted(os.listdir(sessions)) if os.path.isdir(sessions) else [], before)
        self.assertFalse(os.path.exists(os.path.join(self.w.storage, "x")))

        for field, value in (("store_id", "s\r\nX-Evil: 1"), ("user_timezone", "UTC\nX: y"), ("store_id", "a\u0001")):
            with self.subTest(field=field):
                tid = "t-hdr-" + field + str(len(value))
                mark = self.w.mark()
                answer = self.h.call("dispatch_task", {"params": {"task_id": tid, "agent_id": "ok", field: value}})
                self.assertTrue(answer["err"].startswith("HTTP request to backend failed: "), answer)
                self.assertEqual(self.w.requests_for(tid), [])
                events = self.w.events_since(mark)
                self.assertEqual([n for n, _ in events], ["task:dispatched", "task:failed"])
                self.assertEqual(events[1][1], {"task_id": tid, "status": "failed", "deliverable_id": None,
                                                "error": answer["err"]})
                self.assertIn('"status": "failed"', self.read_session(tid))
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_argument_errors(self):
        cases = [
            ({"task_id": "t", "agent_id": "ok", "max_rounds": -1}, "invalid value: integer `-1`, expected u32"),
            ({"task_id": "t", "agent_id": "ok", "max_rounds": 1.5}, "invalid type: floating point `1.5`, expected u32"),
            ({"task_id": "t", "agent_id": "ok", "max_rounds": 4294967296},
             "invalid value: integer `4294967296`, expected u32"),
            ({"task_id": "t"}, "missing field `agent_id`"),
            ({"agent_id": "ok"}, "missing field `task_id`"),
            (["t", "ok"], "invalid length 2, expected struct DispatchTaskParams with 17 elements"),
            (["t", "ok"] + [None] * 16, "invalid length 18, expected fewer elements in array"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                mark = self.w.mark()
                err = self.h.call("dispatch_task", {"params": params})["err"]
                self.assertTrue(err.startswith("invalid args `params` for command `dispatch_task`: "), err)
                self.assertIn(message, err)
                self.assertEqual(self.w.events_since(mark), [])
        dup = self.h.call("dispatch_task", args_text='{"params":{"task_id":"t","task_id":"u","agent_id":"ok"}}')
        self.assertIn("duplicate field `task_id`", dup["err"])
        ok = self.h.ok("dispatch_task", {"params": ["t-arr", "ok"] + [None] * 15})
        self.assertEqual(ok["status"], "completed")


class DirectToBackend(AgentCases, unittest.TestCase):
    through_daemon = False


@unittest.skipUnless(DAEMON_BIN and os.path.exists(DAEMON_BIN), "needs the corvaned binary")
class ThroughRealDaemon(AgentCases, unittest.TestCase):
    through_daemon = True


class SendFailures(unittest.TestCase):
    """Nothing answers at the API base."""

    def setUp(self):
        self.dirs = Dirs()
        self.h = Harness(self.dirs, ["--api-base-wait-ms", "200"],
                         env={"INTERNAL_API_BASE_URL": "http://127.0.0.1:%d/" % free_port()})
        self.h.ok("__setup")
        self.storage = os.path.join(self.dirs.ald, "storage")

    def tearDown(self):
        self.h.close()
        self.dirs.cleanup()

    def events(self):
        with self.h.cond:
            return [(e["event"], e["payload"]) for e in self.h.events]

    def test_a_run_that_cannot_be_sent_still_ends(self):
        err = self.h.call("dispatch_task", {"params": {"task_id": "t1", "agent_id": "ok"}})["err"]
        self.assertTrue(err.startswith("HTTP request to backend failed: "), err)
        events = self.events()
        self.assertEqual([n for n, _ in events], ["task:dispatched", "task:failed"])
        self.assertEqual(events[1][1], {"task_id": "t1", "status": "failed", "deliverable_id": None, "error": err})
        with open(os.path.join(self.storage, "sessions", "t1", "session.json")) as f:
            meta = json.load(f)
        self.assertEqual(meta["status"], "failed")
        self.assertRegex(meta["completed_at"], STAMP)
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

        err = self.h.call("continue_agent", {"params": {"task_id": "t1", "agent_id": "ok", "session_dir": "/s",
                                                        "from_round": 1}})["err"]
        self.assertTrue(err.startswith("HTTP request to backend /continue failed: "), err)
        self.assertEqual(self.events()[-1], ("task:failed", {"task_id": "t1", "status": "failed",
                                                             "deliverable_id": None}))
        self.assertEqual(self.h.ok("dispatch_status"), {"running": []})

    def test_cancel_with_nothing_listening(self):
        answer = self.h.ok("cancel_dispatch", {"params": ["t9"]})
        self.assertEqual(answer, {"task_id": "t9", "cancelled_local": False, "cancelled_backend": False})
        err = self.h.call("cancel_dispatch", {"params": ["t9", "x"]})["err"]
        self.assertIn("invalid length 2, expected fewer elements in array", err)
        err = self.h.call("cancel_dispatch", {"params": []})["err"]
        self.assertIn("invalid length 0, expected struct CancelDispatchParams with 1 element", err)


if __name__ == "__main__":
    unittest.main()
