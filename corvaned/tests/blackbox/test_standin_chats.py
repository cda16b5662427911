"""The stand-in's chat, roster and approval routes as a real process: ids that
arrive percent-encoded, the answers the chat screens read, unknown chats, and
the round-table scenarios the chats' moderators pick."""
import json
import unittest

from harness import StandinClass
from test_standin_routes import SECRET


class ChatRoutes(StandinClass):
    standin_env = {"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "1"}

    def setUp(self):
        self.assertEqual(self.s.json("POST", "/api/_test/reset"), (200, {"ok": True}))

    def create(self, conv_id, moderator="ui_rt_chat"):
        status, body = self.s.json("POST", "/api/apps/chats", {
            "conv_id": conv_id, "title": "t", "agent_ids": [moderator, "ui_helper"], "moderator_id": moderator,
            "initial_message": "Compare the plans.", "opener_model": "m"})
        self.assertEqual(status, 200)
        return body["chat"]

    def test_an_encoded_id_is_one_chat_and_unknown_chats_answer_404(self):
        self.create("team/plans")
        status, body = self.s.json("GET", "/api/apps/chats/team%2Fplans")
        self.assertEqual((status, body["chat"]["conv_id"]), (200, "team/plans"))
        self.assertEqual(body["chat"]["human_injections"][0]["text"], "Compare the plans.")
        self.assertEqual(self.s.json("GET", "/api/apps/chats/other"), (404, {"detail": "Chat not found"}))
        self.assertEqual(self.s.json("POST", "/api/apps/chats/other/inject", {"text": "x"}), (404, {"detail": "Chat not found"}))
        listed = self.s.json("GET", "/api/apps/chats")[1]["chats"]
        self.assertEqual([sorted(c) for c in listed], [["agent_ids", "agent_status", "conv_id", "last_active", "title"]])

    def test_dispatch_inject_participants_and_branches(self):
        self.create("c1")
        status, prepared = self.s.json("POST", "/api/apps/chats/c1/dispatch")
        self.assertEqual((status, prepared["task_id"], prepared["moderator_id"], prepared["resume"]), (200, "chat-c1", "ui_rt_chat", False))
        queued = self.s.json("POST", "/api/apps/chats/c1/inject", {"text": "more", "mentions": []})[1]
        self.assertTrue(queued["queued"])
        ops = {"operations": [{"op": "promote_moderator", "agent_id": "ui_helper"}, {"op": "add", "agent_id": "ui_x"}]}
        self.assertEqual(self.s.json("PATCH", "/api/apps/chats/c1/participants", ops)[1],
                         {"agent_ids": ["ui_rt_chat", "ui_helper", "ui_x"], "moderator_id": "ui_helper"})
        self.assertEqual(self.s.json("POST", "/api/apps/chats/c1/branch", {"from_injection_id": "inj-a", "text": "again"})[0], 200)
        versions = self.s.json("GET", "/api/apps/chats/c1/branches")[1]["by_injection"]["inj-a"]
        self.assertEqual([(v["version_index"], v["is_active"]) for v in versions], [(1, False), (2, True)])
        self.s.json("POST", "/api/apps/chats/c1/active-branch", {"run_name": "run-1"})
        versions = self.s.json("GET", "/api/apps/chats/c1/branches")[1]["by_injection"]["inj-a"]
        self.assertEqual([v["is_active"] for v in versions], [True, False])

    def test_answers_resume_or_redispatch(self):
        self.create("resume-1")
        self.create("plain-1")
        body = {"answers": {}, "cancelled": True}
        self.assertEqual(self.s.json("POST", "/api/apps/chats/plain-1/answer-question", body)[1], {"redispatch": True})
        resume = self.s.json("POST", "/api/apps/chats/resume-1/answer-question", body)[1]["resume"]
        self.assertEqual((resume["task_id"], resume["agent_id"]), ("chat-resume-1", "ui_continue"))

    def test_roster_providers_and_approval_answers(self):
        roster = self.s.json("GET", "/api/apps/agent/roster")[1]["agents"]
        self.assertEqual(roster[0], {"id": "ui_rt_chat", "name": "Ada Lovelace", "role": "moderator", "is_system": False,
                                     "ontology_binding": None})
        self.assertEqual(self.s.json("GET", "/api/apps/assistant/configured-providers")[1]["openai"], True)
        self.assertEqual(self.s.json("GET", "/api/apps/workflows/chat-a%2Fb/pre-executed"), (200, {"entries": {}}))
        resume = self.s.json("POST", "/api/apps/workflows/chat-a%2Fb/approve", {"decision_note": ""})[1]["resume"]
        self.assertEqual(resume["task_id"], "chat-a/b")
        self.assertEqual(self.s.json("POST", "/api/apps/workflows/t1/reject", {"decision_note": ""}), (200, {"ok": True}))
        self.assertEqual(self.s.json("POST", "/api/apps/workflows/t1/approve-one", {"tool_args": {}})[0], 422)

    def test_round_table_scenarios_stream_their_events(self):
        def events(moderator):
            status, raw = self.s.call("POST", "/api/apps/agent/round-table", {
                "task_id": "chat-x", "moderator_id": moderator, "agent_ids": [moderator, "ui_helper"]})
            self.assertEqual(status, 200)
            blocks = [b for b in raw.decode().split("\n\n") if b.strip()]
            return [(b.split("\n")[0][len("event: "):], json.loads(b.split("\n")[1][len("data: "):])) for b in blocks]
        chat = [name for name, _ in events("ui_rt_chat")]
        for name in ("round_table_started", "turn_started", "token", "turn_complete", "moderator_decision",
                     "human_injection", "participants_changed", "transcript_summarized", "synthesis_started", "done"):
            self.assertIn(name, chat)
        question = dict(events("ui_rt_question"))
        self.assertEqual(len(question["user_input_requested"]["questions"]), 2)
        self.assertEqual(question["done"]["status"], "awaiting_user_input")
        approval = dict(events("ui_rt_approval"))["approval_requested"]
        self.assertEqual([c["name"] for c in approval["pending_after_approval"]], ["zentha_write", "web_search", "zentha_write"])
        error = dict(events("ui_rt_error_dict"))["error"]["message"]
        self.assertTrue(error.startswith("{'error': {'message': "))
        self.assertIn("Traceback (most recent call last)", dict(events("ui_rt_traceback"))["error"]["message"])

    def test_a_chat_keeps_its_runs_outcome_and_a_decision_ends_the_wait(self):
        def run(conv_id, moderator):
            self.create(conv_id, moderator)
            status, _ = self.s.call("POST", "/api/apps/agent/round-table", {
                "task_id": "chat-" + conv_id, "moderator_id": moderator, "agent_ids": [moderator, "ui_helper"]})
            self.assertEqual(status, 200)
            return self.s.json("GET", "/api/apps/chats/" + conv_id.replace("/", "%2F"))[1]["chat"]
        table = run("kept", "ui_rt_chat")
        self.assertEqual((table["agent_status"], table["current_run"]), ("completed", 1))
        self.assertEqual([t["turn"] for t in table["transcript"]], [1, 2, 3])
        self.assertEqual(len(table["moderator_decisions"]), 2)
        waiting = run("w/1", "ui_rt_approval")
        self.assertEqual((waiting["agent_status"], waiting["final"]["fc_id"], waiting["final"]["tool_name"]),
                         ("awaiting_approval", "fc-gated", "zentha_write"))
        self.assertEqual(len(waiting["final"]["pending_after_approval"]), 3)
        self.s.json("POST", "/api/apps/workflows/chat-w%2F1/reject", {"decision_note": ""})
        settled = self.s.json("GET", "/api/apps/chats/w%2F1")[1]["chat"]
        self.assertEqual((settled["agent_status"], settled["final"]), ("completed", None))
        self.assertEqual(run("asks", "ui_rt_question")["agent_status"], "awaiting_user_input")


if __name__ == "__main__":
    unittest.main()
