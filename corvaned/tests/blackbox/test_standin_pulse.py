"""The stand-in's Pulse routes behind the real daemon with its pulse scheduler on: run listings of
the fixture triggers, one fire handler for the scheduler's cron ticks and the page's tests and
replays, run rounds, agent data and files, and the live event stream through the pass-through."""
import http.client
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import (BACKEND_DIR, STANDIN_COMMAND, Daemon, ModuleCase, SharedDaemon, Standin, free_port, ready_daemon,
                     standin_env, wait_until)

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "crv", "backend", "fixtures", "pulse.json")
CRON = "/api/pulse/triggers/CronTrigger/"
HOOK = "/api/pulse/triggers/WebhookTrigger/"


class EventReader:
    """Reads GET /api/pulse/events through the daemon on a thread, keeping every (event, data) block."""

    def __init__(self, port):
        self.blocks = []
        self.cond = threading.Condition()
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.conn.request("GET", "/api/pulse/events", headers={"Accept": "text/event-stream"})
        self.response = self.conn.getresponse()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        name, data = None, None
        try:
            for raw in self.response:
                line = raw.decode("utf-8").rstrip("\r\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data = line[6:]
                elif line == "" and name is not None:
                    with self.cond:
                        self.blocks.append((name, data))
                        self.cond.notify_all()
                    name, data = None, None
        except (OSError, ValueError, AttributeError):
            pass  # the test closed the connection

    def wait(self, predicate, timeout=30.0):
        with self.cond:
            if not self.cond.wait_for(lambda: predicate(self.blocks), timeout):
                raise AssertionError("events so far: %r" % self.blocks)

    def close(self):
        self.conn.close()


def whole_runs(blocks):
    """run_created data of the heartbeat's cron runs whose run_completed came too, in order."""
    parsed = [(n, json.loads(d)) for n, d in blocks if n != "hello" and d != "not json"]
    done = {d["run_name"] for n, d in parsed if n == "run_completed"}
    return [d for n, d in parsed if n == "run_created" and d["trigger_id"] == "ct-heartbeat"
            and d["source"] == "cron" and d["run_name"] in done]


def start(shared):
    triggers = os.path.join(shared.tmp, "triggers.json")
    with open(triggers, "w") as f:
        json.dump({"triggers": [{"trigger_type": "CronTrigger", "trigger_kind": "cron",
                                 "trigger_id": "ct-heartbeat", "enabled": True, "expressions": ["print('beat')"],
                                 "body": {"petiole": {"hasCronExpression": {"value": "* * * * * *"}}}}]}, f)
    return ready_daemon(env={"CORVANED_PULSE_POLL_SECS": "1", "CRV_STANDIN_PULSE_TRIGGERS": triggers,
                             "CRV_STANDIN_PULSE_RUN_MS": "300"})


Shared = SharedDaemon(start)
tearDownModule = Shared.close


class PulseCase(ModuleCase):
    shared = Shared

    def json(self, method, path, body=None):
        status, _, value = super().json(method, path, body)
        return status, value

    def runs(self, path):
        status, body = self.json("GET", path + "/runs")
        self.assertEqual(status, 200, body)
        return body["runs"]


class Listings(PulseCase):
    def test_fixture_triggers_list_their_runs_oldest_first(self):
        with open(FIXTURE) as f:
            fixture = json.load(f)["triggers"]
        for t in fixture:
            if t["id"] == "ct-heartbeat":
                continue  # the scheduler adds runs to it all along
            runs = self.runs("/api/pulse/triggers/%s/%s" % (t["type"], t["id"]))
            self.assertEqual([r["run_name"] for r in runs][:t["runs"]], ["run_%d" % n for n in range(1, t["runs"] + 1)])
        digest = self.runs(CRON + "ct-digest")
        self.assertEqual(len(digest), 120)
        self.assertEqual(digest[6]["status"], "failed")
        self.assertEqual(digest[6]["error"], "ZeroDivisionError: division by zero")
        self.assertEqual(digest[-1]["agents"]["round_table"]["moderator_id"], "m1")
        for field in ("run_number", "status", "source", "started_at", "completed_at", "duration_ms", "error",
                      "artifacts", "total_file_count", "input", "result"):
            self.assertIn(field, digest[0])
        hook = self.runs(HOOK + "wh-orders")[0]
        self.assertEqual((hook["source"], hook["input"]["webhook_payload"]["order"]), ("webhook", 1))

    def test_unknown_triggers_and_runs(self):
        self.assertEqual(self.runs(CRON + "nobody"), [])
        self.assertEqual(self.json("GET", CRON + "ct-digest/runs/run_999/rounds")[0], 404)
        self.assertEqual(self.json("GET", "/api/pulse/triggers/Other/x/runs")[0], 404)
        self.assertEqual(self.json("GET", CRON + "ct-digest/runs/run_120/agents/zz/rounds")[0], 404)
        self.assertEqual(self.json("GET", "/api/pulse/artifacts/CronTrigger/ct-digest/run_2/other.md")[0], 404)

    def test_health(self):
        status, body = self.json("GET", "/api/pulse/health")
        self.assertEqual((status, body["ok"]), (200, True))
        self.assertGreaterEqual(body["runs"], 125)

    def test_rounds_aggregate_agents_and_files(self):
        status, body = self.json("GET", CRON + "ct-digest/runs/run_7/rounds")
        self.assertEqual(status, 200)
        call = body["rounds"][0]["tool_calls"][0]
        self.assertEqual((call["name"], call["args"]["run_name"], call["is_error"]), ("expression", "run_7", True))
        status, agg = self.json("GET", CRON + "ct-digest/rounds/aggregate")
        self.assertEqual((status, agg["run_count"], len(agg["rounds"])), (200, 120, 120))
        self.assertEqual(agg["started_at"], self.runs(CRON + "ct-digest")[0]["started_at"])
        status, rounds = self.json("GET", CRON + "ct-digest/runs/run_120/agents/round_table/rounds")
        self.assertEqual((status, rounds["ok"], len(rounds["rounds"])), (200, True, 3))
        status, files = self.json("GET", CRON + "ct-digest/runs/run_120/agents/a1/files")
        self.assertEqual([f["name"] for f in files["deliverables"]], ["summary.md"])
        self.assertEqual([f["name"] for f in files["artifacts"]], ["notes.txt"])
        status, flat = self.json("GET", CRON + "ct-digest/runs/run_120/files/flat")
        self.assertEqual([(f["name"], f["origin"]) for f in flat["files"]],
                         [("report_120.md", "expression"), ("summary.md", "agent_deliverable"),
                          ("notes.txt", "agent_artifact")])
        # every url is a path under the API base that serves the file
        for f in flat["files"]:
            status, _, raw = self.d.request("GET", "/api" + f["url"])
            self.assertEqual((status, len(raw)), (200, f["size"]), f["url"])
        status, _, raw = self.d.request("GET", "/api/pulse/artifacts/CronTrigger/ct-digest/run_120/report_120.md")
        self.assertEqual(status, 200)
        self.assertIn(b"report_120.md", raw)


class Firing(PulseCase):
    def test_a_page_test_of_a_webhook_records_a_test_run_that_completes(self):
        before = len(self.runs(HOOK + "wh-orders"))
        body = {"source": "test", "input": {"mode": "manual_test", "triggerName": "Order hook"}, "branch": "main"}
        status, answer = self.json("POST", HOOK + "wh-orders/test", body)
        self.assertEqual(status, 200, answer)
        run = answer["run"]
        self.assertEqual((answer["ok"], answer["trigger_id"]), (True, "wh-orders"))
        self.assertEqual((run["source"], run["status"], run["run_number"]), ("test", "running", before + 1))
        self.assertEqual(run["input"], body["input"])
        done = wait_until(lambda: self.runs(HOOK + "wh-orders")[-1]["status"] == "succeeded", 30)
        self.assertTrue(done)
        last = self.runs(HOOK + "wh-orders")[-1]
        self.assertEqual(last["run_name"], run["run_name"])
        self.assertIsNotNone(last["completed_at"])

    def test_a_replay_keeps_its_input(self):
        body = {"source": "test", "input": {"expressions": ["1"], "mode": "replay", "replay_of": "run_3"},
                "branch": "main"}
        status, answer = self.json("POST", CRON + "ct-paused/test", body)
        self.assertEqual(status, 200)
        self.assertEqual((answer["run"]["input"]["replay_of"], answer["run"]["run_name"]), ("run_3", "run_1"))

    def test_bad_bodies_are_refused(self):
        for raw in (b"not json", b"[1]"):
            status, body = self.json("POST", CRON + "ct-paused/test", raw)
            self.assertEqual(status, 422, raw)
            self.assertIsInstance(body["detail"], list)

    def test_the_scheduler_fires_a_cron_run_that_streams_through_the_daemon(self):
        reader = EventReader(self.d.port)
        try:
            self.assertEqual(reader.response.status, 200)
            self.assertTrue(reader.response.getheader("Content-Type").startswith("text/event-stream"))
            reader.wait(lambda b: whole_runs(b))
            blocks = reader.blocks
            self.assertEqual(blocks[0][0], "hello")
            self.assertEqual(blocks[1], ("run_updated", "not json"))
            parsed = [(n, json.loads(d)) for n, d in blocks[2:]]
            first = whole_runs(blocks)[0]
            self.assertEqual(sorted(first), sorted(["trigger_type", "trigger_id", "run_name", "run_number", "status",
                                                   "started_at", "completed_at", "duration_ms", "error",
                                                   "total_file_count", "source"]))
            self.assertEqual((first["status"], first["completed_at"], first["source"]), ("running", None, "cron"))
            finished = [d for n, d in parsed if n == "run_completed" and d["run_name"] == first["run_name"]]
            self.assertEqual(finished[0]["status"], "succeeded")
            runs = self.runs(CRON + "ct-heartbeat")
            self.assertIn(first["run_name"], [r["run_name"] for r in runs])
            cron_run = next(r for r in runs if r["run_name"] == first["run_name"])
            self.assertEqual(cron_run["input"]["trigger_id"], "ct-heartbeat")
            self.assertIn("fired_at", cron_run["input"])
        finally:
            reader.close()


class FireSwitches(unittest.TestCase):
    def test_a_failing_fire_records_no_run_and_the_delay_applies_to_page_fires(self):
        log = None
        with Daemon(autostart=False) as d:
            log = os.path.join(d.tmp, "pulse.jsonl")
            d.env.update({"CRV_STANDIN_PULSE_FIRE_STATUS": "500,200", "CRV_STANDIN_PULSE_FIRE_DELAY_MS": "300",
                          "CRV_STANDIN_PULSE_LOG": log})
            d.start()
            d.wait_for("python child reported ready", timeout=60)
            body = json.dumps({"source": "test", "input": {}, "branch": "main"}).encode()
            headers = {"Content-Type": "application/json"}
            path = HOOK + urllib.parse.quote("wh-muted", safe="") + "/test"
            started = time.monotonic()
            status, _, raw = d.request("POST", path, body=body, headers=headers)
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertEqual((status, json.loads(raw)), (500, {"detail": "trigger run failed"}))
            self.assertEqual(json.loads(d.request("GET", HOOK + "wh-muted/runs")[2]), {"runs": []})
            status, _, raw = d.request("POST", path, body=body, headers=headers)
            self.assertEqual((status, json.loads(raw)["run"]["run_name"]), (200, "run_1"))
            with open(log) as f:
                fires = [json.loads(line) for line in f if json.loads(line)["kind"] == "fire"]
            self.assertEqual([(f["trigger_id"], f["target"]) for f in fires], [("wh-muted", path)] * 2)


class FixtureRunsSwitch(unittest.TestCase):
    """CRV_STANDIN_PULSE_FIXTURE_RUNS on the stand-in alone."""

    def test_named_triggers_start_and_are_reset_with_their_count(self):
        s = Standin({"CRV_STANDIN_PULSE_FIXTURE_RUNS": " ct-digest=4, wh-muted=2 ,", "CRV_STANDIN_TEST_ROUTES": "1",
                     "CRV_STANDIN_PULSE_RUN_MS": "50"})
        try:
            def runs(path):
                status, body = s.json("GET", path + "/runs")
                self.assertEqual(status, 200, body)
                return body["runs"]

            def expect_counts():
                digest = runs(CRON + "ct-digest")
                self.assertEqual([r["run_name"] for r in digest], ["run_%d" % n for n in range(1, 5)])
                # the latest run dispatched agents, as the fixture's own latest does
                self.assertEqual(sorted(digest[-1]["agents"]), ["a1", "round_table"])
                self.assertEqual([r["run_name"] for r in runs(HOOK + "wh-muted")], ["run_1", "run_2"])
                self.assertEqual(len(runs(HOOK + "wh-orders")), 3)  # not named: its fixture count

            expect_counts()
            status, body = s.json("POST", CRON + "ct-digest/test", {"source": "test", "input": {}})
            self.assertEqual((status, body["run"]["run_name"]), (200, "run_5"))
            self.assertEqual(s.json("POST", "/api/_test/reset"), (200, {"ok": True}))
            expect_counts()
        finally:
            s.close()

    def test_a_bad_value_stops_the_standin_at_start_with_a_message(self):
        not_a_count = "is not <trigger id>=<count>, the count in the digits 0-9"
        cases = [
            ("ct-digst=5", "the fixture has no trigger 'ct-digst' (it has ct-digest, ct-heartbeat, ct-paused, "
                           "wh-muted, wh-orders)"),
            ("ct-digest=5,wh-muted=1,ct-digest=6", "trigger 'ct-digest' is named twice"),
            ("ct-digest=\u0663", not_a_count),  # ARABIC-INDIC DIGIT THREE
            ("ct-digest=\u00b2", not_a_count),  # SUPERSCRIPT TWO
            ("ct-digest=1_0", not_a_count),
            ("ct-digest=+3", not_a_count),
            ("ct-digest=", not_a_count),
            ("ct-digest", not_a_count),
            ("=3", not_a_count),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                with tempfile.TemporaryDirectory(prefix="crv-standin-") as storage:
                    env = standin_env(free_port(), {"CRV_STANDIN_PULSE_FIXTURE_RUNS": value, "STORAGE_DIR": storage})
                    try:
                        done = subprocess.run(STANDIN_COMMAND, cwd=BACKEND_DIR, env=env, stdin=subprocess.DEVNULL,
                                              capture_output=True, text=True, timeout=30)
                    except subprocess.TimeoutExpired:
                        self.fail("the stand-in kept running with %r" % value)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("stand-in backend: CRV_STANDIN_PULSE_FIXTURE_RUNS: ", done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()
