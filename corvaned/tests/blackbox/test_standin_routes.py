"""The stand-in backend's routes as a real process: the test-route switch, the
call log and scripted answers, sign-in tokens, and the bad-input answers the
interface reads."""
import base64
import hashlib
import hmac
import json
import threading
import time
import unittest

from harness import Standin, StandinClass  # noqa: F401 (Standin: the other stand-in tests import it from here)

SECRET = "standin-routes-test-secret-0123456789"
STAFF = ("S-1001", "corvane-demo")  # the sample account of crv/backend/fixtures/staff.json


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign(header, claims, secret=SECRET):
    head = b64(json.dumps(header).encode()) + "." + b64(json.dumps(claims).encode())
    return head + "." + b64(hmac.new(secret.encode(), head.encode(), hashlib.sha256).digest())


TEST_ROUTES = [("GET", "/api/echo"), ("POST", "/api/echo/x"), ("GET", "/api/status/418"), ("POST", "/api/upload"),
               ("GET", "/api/download?bytes=10"), ("GET", "/api/slow?ms=1"), ("GET", "/api/sse?count=1"),
               ("POST", "/api/events/post"), ("GET", "/api/ws/echo"), ("GET", "/api/_test/calls"),
               ("POST", "/api/_test/script"), ("POST", "/api/_test/release"), ("POST", "/api/_test/reset")]


class WithoutTheSwitch(StandinClass):
    standin_env = {"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "0"}

    def test_test_routes_answer_not_found(self):
        for method, path in TEST_ROUTES:
            status, body = self.s.json(method, path, {"topic": "x", "data": {}} if method == "POST" else None)
            self.assertEqual((status, body), (404, {"detail": "Not Found"}), path)

    def test_application_routes_still_answer_and_nothing_is_logged(self):
        self.assertEqual(self.s.json("GET", "/api/usage/status"), (200, {"enabled": True}))
        self.assertEqual(self.s.json("GET", "/api/_test/calls")[0], 404)


class WithTheSwitch(StandinClass):
    standin_env = {"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "1",
                   "CRV_STANDIN_PULSE_FIRE_STATUS": "500,200"}

    def setUp(self):
        self.assertEqual(self.s.json("POST", "/api/_test/reset"), (200, {"ok": True}))

    def test_the_old_check_routes_answer(self):
        status, body = self.s.json("POST", "/api/echo", b"hello")
        self.assertEqual((status, body["body_bytes"]), (200, 5))
        self.assertEqual(self.s.call("GET", "/api/status/418")[0], 418)

    def test_call_log_keeps_requests_since_the_reset_without_its_own(self):
        self.s.call("GET", "/api/usage/status?x=1", headers={"X-Staff-Id": "S-9"})
        self.s.call("POST", "/api/usage/batch", {"events": [{"event": "a"}]})
        self.s.call("POST", "/api/echo", b"not json", headers={"Content-Type": "text/plain"})
        self.s.call("GET", "/api/nowhere")
        status, body = self.s.json("GET", "/api/_test/calls")
        self.assertEqual(status, 200)
        calls = body["calls"]
        self.assertEqual([(c["method"], c["path"], c["query"]) for c in calls],
                         [("GET", "/api/usage/status", "x=1"), ("POST", "/api/usage/batch", ""),
                          ("POST", "/api/echo", ""), ("GET", "/api/nowhere", "")])
        self.assertEqual(calls[0]["headers"]["x-staff-id"], "S-9")
        self.assertIsNone(calls[0]["body"])
        self.assertEqual(calls[1]["body"], {"events": [{"event": "a"}]})
        self.assertEqual(calls[2]["body"], "not json")
        self.assertEqual([c["seq"] for c in calls], sorted(c["seq"] for c in calls))
        only = self.s.json("GET", "/api/_test/calls?path=/api/echo")[1]["calls"]
        self.assertEqual([c["path"] for c in only], ["/api/echo"])
        self.s.call("POST", "/api/_test/reset")
        self.assertEqual(self.s.json("GET", "/api/_test/calls")[1], {"calls": []})

    def test_scripts_answer_in_turn_then_the_route_takes_over(self):
        self.s.json("POST", "/api/_test/script", {"path": "/api/usage/status", "status": 404, "count": 1})
        self.s.json("POST", "/api/_test/script",
                    {"path": "/api/usage/status", "status": 200, "body": {"enabled": False}, "count": 2})
        self.s.json("POST", "/api/_test/script", {"path": "/api/usage/status", "method": "POST", "status": 500})
        answers = [self.s.json("GET", "/api/usage/status") for _ in range(4)]
        self.assertEqual(answers, [(404, {"detail": "Not Found"}), (200, {"enabled": False}),
                                   (200, {"enabled": False}), (200, {"enabled": True})])
        self.assertEqual(self.s.call("POST", "/api/usage/status", {})[0], 500)

    def test_a_scripted_delay_alone_holds_the_real_answer(self):
        self.s.json("POST", "/api/_test/script", {"path": "/api/usage/batch", "delay_ms": 400})
        start = time.monotonic()
        self.assertEqual(self.s.json("POST", "/api/usage/batch", {"events": []}), (200, {"ok": True, "accepted": 0}))
        self.assertGreaterEqual(time.monotonic() - start, 0.4)

    def test_a_held_answer_waits_for_its_release_or_a_reset(self):
        for let_go in ({"path": "/api/_test/release", "body": {"hold": "save"}}, {"path": "/api/_test/reset", "body": {}}):
            with self.subTest(let_go=let_go["path"]):
                self.s.json("POST", "/api/_test/script", {"path": "/api/usage/batch", "hold": "save", "count": 1})
                answers = []
                held = threading.Thread(target=lambda: answers.append(self.s.json("POST", "/api/usage/batch", {"events": []})))
                held.start()
                arrived = lambda: any(c["path"] == "/api/usage/batch" for c in self.s.json("GET", "/api/_test/calls")[1]["calls"])
                while not arrived():
                    time.sleep(0.02)
                # logged, and still unanswered while nothing lets it go
                self.assertEqual(answers, [])
                self.assertEqual(self.s.json("POST", let_go["path"], let_go["body"]), (200, {"ok": True}))
                held.join(30)
                self.assertEqual(answers, [(200, {"ok": True, "accepted": 0})])
                self.s.json("POST", "/api/_test/reset")

    def test_bad_scripts_are_refused(self):
        for body in ({}, {"path": "usage"}, {"path": "/api/_test/calls"}, {"path": "/api/x", "status": "200"},
                     {"path": "/api/x", "count": 0}, {"path": "/api/x", "delay_ms": -1},
                     {"path": "/api/x", "headers": {"a": 1}}, {"path": "/api/x", "hold": ""}):
            status, answer = self.s.json("POST", "/api/_test/script", body)
            self.assertEqual(status, 422, body)
            self.assertIsInstance(answer["detail"], list)

    def test_reset_puts_module_state_back(self):
        fire = "/api/pulse/triggers/CronTrigger/t1/test"
        self.assertEqual([self.s.call("POST", fire, {})[0] for _ in range(2)], [500, 200])
        self.s.call("POST", "/api/_test/reset")
        self.assertEqual(self.s.call("POST", fire, {})[0], 500)


class SignInAndAppRoutes(StandinClass):
    standin_env = {"JWT_SECRET": SECRET}

    def login(self, staff_id, password):
        return self.s.json("POST", "/api/auth/login", {"staffId": staff_id, "password": password})

    def test_login_issues_a_signed_token_with_subject_and_expiry(self):
        status, body = self.login(*STAFF)
        self.assertEqual(status, 200)
        token = body["access_token"]
        head, claims, signature = token.split(".")
        self.assertEqual(json.loads(base64.urlsafe_b64decode(head + "==")), {"alg": "HS256", "typ": "JWT"})
        expected = hmac.new(SECRET.encode(), (head + "." + claims).encode(), hashlib.sha256).digest()
        self.assertEqual(b64(expected), signature)
        claims = json.loads(base64.urlsafe_b64decode(claims + "=="))
        self.assertEqual(claims["sub"], "S-1001")
        self.assertGreater(claims["exp"], time.time() + 3600)
        self.assertEqual(self.s.json("GET", "/api/auth/me", headers={"Authorization": "Bearer " + token}),
                         (200, {"staff_id": "S-1001"}))

    def test_wrong_credentials(self):
        for staff_id, password in (("S-1001", "wrong"), ("S-1001", ""), ("S-404", "corvane-demo"),
                                   ("S-1002", "corvane-demo")):
            self.assertEqual(self.login(staff_id, password), (401, {"detail": "Invalid credentials"}))

    def test_bad_login_bodies(self):
        cases = [(b"{not json", ["body"]), (b"[1]", ["body"]), (b"", ["body"]),
                 (json.dumps({"password": "x"}).encode(), ["body", "staffId"]),
                 (json.dumps({"staffId": "S-1001"}).encode(), ["body", "password"]),
                 (json.dumps({"staffId": 7, "password": "x"}).encode(), ["body", "staffId"])]
        for raw, loc in cases:
            status, body = self.s.json("POST", "/api/auth/login", raw)
            self.assertEqual(status, 422, raw)
            self.assertEqual(body["detail"][0]["loc"], loc, raw)
            self.assertIsInstance(body["detail"][0]["msg"], str)

    def test_me_refuses_missing_and_bad_tokens(self):
        now = int(time.time())
        good_claims = {"sub": "S-1001", "exp": now + 60}
        tokens = [None, "Bearer ", "Basic abc", "Bearer abc.def.ghi",
                  "Bearer " + sign({"alg": "HS256"}, good_claims, secret="another-secret"),
                  "Bearer " + sign({"alg": "HS256"}, {"sub": "S-1001", "exp": now - 1}),
                  "Bearer " + sign({"alg": "HS256"}, {"sub": "S-404", "exp": now + 60}),
                  "Bearer " + sign({"alg": "HS256"}, {"exp": now + 60}),
                  "Bearer " + b64(b'{"alg":"none"}') + "." + b64(json.dumps(good_claims).encode()) + "."]
        for header in tokens:
            status, body = self.s.json("GET", "/api/auth/me", headers={"Authorization": header} if header else {})
            self.assertEqual((status, body), (401, {"detail": "Not authenticated"}), header)
        ok = "Bearer " + sign({"alg": "HS256"}, good_claims)
        self.assertEqual(self.s.json("GET", "/api/auth/me", headers={"Authorization": ok}),
                         (200, {"staff_id": "S-1001"}))

    def test_usage_feedback_and_feed(self):
        self.assertEqual(self.s.json("GET", "/api/usage/status"), (200, {"enabled": True}))
        self.assertEqual(self.s.json("POST", "/api/usage/batch", {"events": [{"event": "a"}, {"event": "b"}]}),
                         (200, {"ok": True, "accepted": 2}))
        self.assertEqual(self.s.json("POST", "/api/usage/batch", {"events": "x"})[0], 422)
        status, body = self.s.json("POST", "/api/feedback", {"subject": "s", "message": "m", "context": {"app": "x"}})
        self.assertEqual((status, body["ok"]), (200, True))
        for bad in ({"subject": " ", "message": "m"}, {"message": "m"}, {"subject": "s", "message": "m", "context": 3}):
            self.assertEqual(self.s.json("POST", "/api/feedback", bad)[0], 422, bad)
        status, body = self.s.json("GET", "/api/apps/feed/entries?limit=2")
        self.assertEqual((status, body["ok"], len(body["entries"])), (200, True, 2))
        for limit in ("0", "x", "1000"):
            status, body = self.s.json("GET", "/api/apps/feed/entries?limit=" + limit)
            self.assertEqual((status, body["detail"][0]["loc"]), (422, ["query", "limit"]), limit)

    def test_unknown_api_paths(self):
        for method, path in (("GET", "/api/nothing/here"), ("POST", "/api/auth/nothing"), ("GET", "/api")):
            self.assertEqual(self.s.json(method, path, {} if method == "POST" else None),
                             (404, {"detail": "Not Found"}), path)


def stream_blocks(payload):
    """(name, data text) of each complete LF-framed block of an event stream, in order."""
    out = []
    for chunk in payload.decode("utf-8").split("\n\n")[:-1]:
        fields = dict(line.split(": ", 1) for line in chunk.split("\n") if ": " in line)
        out.append((fields.get("event"), fields.get("data")))
    return out


# The 31 backend event names the interface maps, besides "done".
INTERFACE_EVENTS = {
    "session_meta", "token", "token_reset", "tool_call_start", "tool_call_args_delta", "tool_call_progress",
    "tool_call_result", "round_complete", "injection", "delegation_start", "delegation_token",
    "delegation_tool_start", "delegation_tool_result", "delegation_round", "delegation_end",
    "delegation_approval_requested", "approval_requested", "user_input_requested", "round_table_started",
    "turn_started", "turn_complete", "turn_retracted", "moderator_decision", "human_injection",
    "participants_changed", "transcript_summarized", "synthesis_started", "round_table_paused", "score",
    "note_start", "error"}


class InterfaceAgentRuns(StandinClass):
    """The agent runs the interface's tests choose by agent id."""

    standin_env = {"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "1"}

    def run_agent(self, agent, path="/api/apps/agent/execute", token=None, **extra):
        body = dict({"task_id": "t-" + agent, "agent_id": agent}, **extra)
        headers = {"Authorization": "Bearer " + token} if token else None
        status, payload = self.s.call("POST", path, body, headers=headers)
        self.assertEqual(status, 200, payload)
        return stream_blocks(payload)

    def test_every_event_carries_the_task_id_and_the_run_ends_with_done(self):
        token = self.s.json("POST", "/api/auth/login", {"staffId": STAFF[0], "password": STAFF[1]})[1]["access_token"]
        for agent in ("ui_all", "ui_basic", "ui_tools", "ui_writes", "ui_files", "ui_delegation", "ui_approval",
                      "ui_input", "ui_failed", "ui_unknown", "ui_continue"):
            with self.subTest(agent=agent):
                # browser mode sends a bearer token, the desktop relay none: both are served
                blocks = self.run_agent(agent, token=token if agent != "ui_basic" else None)
                names = [n for n, _ in blocks]
                self.assertEqual(names[-1], "done")
                self.assertEqual(names[0] == "session_meta", agent != "ui_continue", names)
                for name, data in blocks[:-1]:
                    if name in INTERFACE_EVENTS:
                        self.assertEqual(json.loads(data)["task_id"], "t-" + agent, (name, data))
                self.assertIsInstance(json.loads(blocks[-1][1])["status"], str)
        all_names = [n for n, _ in self.run_agent("ui_all")]
        self.assertEqual(set(all_names) - {"done"} - INTERFACE_EVENTS, {"mystery_event"})
        self.assertEqual(INTERFACE_EVENTS - set(all_names), set())

    def test_streamed_code_arguments_rebuild_the_call(self):
        blocks = [json.loads(d) for n, d in self.run_agent("ui_tools") if n == "tool_call_args_delta"]
        so_far = [b["args_json_so_far"] for b in blocks]
        self.assertEqual("".join(b["delta"] for b in blocks), so_far[-1])
        self.assertTrue(all(b.startswith(a) for a, b in zip(so_far, so_far[1:])))
        self.assertTrue(any(s.endswith("\\") and not s.endswith("\\\\") for s in so_far), so_far)
        code = json.loads(so_far[-1])["code"]
        self.assertIn('"a \u2192 b"', code)
        self.assertIn("\t", code)
        progress = [json.loads(d) for n, d in self.run_agent("ui_tools") if n == "tool_call_progress"]
        self.assertEqual({p.get("stream") for p in progress}, {"stdout", "stderr", "browser_frame", None})
        self.assertIn("plot.png", [p.get("artifact") for p in progress])
        self.assertIn(None, [p.get("id") for p in progress])

    def test_bad_streams(self):
        blocks = self.run_agent("ui_badjson")
        bad = [d for _, d in blocks if not d.startswith("{") or not d.endswith("}")]
        self.assertEqual(len(bad), 1, blocks)
        self.assertEqual(blocks[-1][0], "done")
        self.assertEqual(self.run_agent("ui_nodone")[-1][0], "token")
        status, payload = self.s.call("POST", "/api/apps/agent/execute", {"task_id": "t", "agent_id": "ui_crlf"})
        self.assertEqual((status, b"\n\n" in payload, payload.count(b"\r\n\r\n")), (200, False, 3))
        self.assertEqual(json.loads(self.run_agent("ui_status_number")[-1][1])["status"], 7)
        self.assertEqual(json.loads(self.run_agent("ui_failed")[-1][1]),
                         {"status": "failed", "error": "Model quota exceeded", "total_rounds": 0})

    def test_workflow_preparation_kill_and_cancel(self):
        cases = [("wf-1", 200, "single", ["ui_basic"]), ("wf-rt2", 200, "round_table", ["ui_basic", "ui_helper"]),
                 ("wf-rt1", 200, "round_table", ["ui_basic"]), ("absent-9", 404, None, None)]
        for wid, want, mode, agents in cases:
            with self.subTest(workflow=wid):
                status, body = self.s.json("POST", "/api/apps/workflows/%s/dispatch" % wid)
                self.assertEqual(status, want, body)
                if want == 404:
                    self.assertEqual(body, {"detail": "Workflow not found: absent-9"})
                    continue
                self.assertEqual(list(body), ["task_id", "agent_id", "session_dir", "mode", "agent_ids",
                                              "moderator_id"])
                self.assertEqual((body["task_id"], body["mode"], body["agent_ids"], body["agent_id"]),
                                 (wid, mode, agents, agents[0]))
        self.assertEqual(self.s.json("POST", "/api/apps/browser/kill", {"session_key": "bs-1"}), (200, {"ok": True}))
        for bad in ({}, {"session_key": " "}, b"{"):
            self.assertEqual(self.s.json("POST", "/api/apps/browser/kill", bad)[0], 422, bad)
        self.assertEqual(self.s.json("POST", "/api/apps/workflows/a%2Fb/cancel"),
                         (200, {"ok": True, "task_id": "a/b"}))
        self.assertEqual(self.s.json("POST", "/api/apps/workflows/no-such/cancel")[0], 500)


if __name__ == "__main__":
    unittest.main()
