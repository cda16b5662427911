"""The pulse scheduler against the stand-in backend serving a scripted trigger list."""
import json
import os
import unittest
from datetime import datetime

from harness import Daemon, wait_until


def trigger(trigger_id, expression, enabled=True, trigger_type="CronTrigger", kind="cron"):
    t = {"trigger_type": trigger_type, "trigger_kind": kind, "trigger_id": trigger_id, "enabled": enabled,
         "expressions": ["expr-1"], "body": {"petiole": {"hasCronExpression": {"value": expression}}}}
    return t


class PulseDaemon(Daemon):
    """A daemon whose backend serves `triggers` and logs every pulse request."""

    def __init__(self, triggers, env=None):
        super().__init__(autostart=False)
        self.triggers_file = os.path.join(self.tmp, "triggers.json")
        self.requests_file = os.path.join(self.tmp, "pulse-requests.jsonl")
        self.env_dump = os.path.join(self.tmp, "backend-env.json")
        with open(self.triggers_file, "w") as f:
            f.write(triggers if isinstance(triggers, str) else json.dumps({"triggers": triggers}))
        self.env.update({"CORVANED_PULSE_POLL_SECS": "1", "CRV_STANDIN_PULSE_TRIGGERS": self.triggers_file,
                         "CRV_STANDIN_PULSE_LOG": self.requests_file, "CRV_STANDIN_ENV_DUMP": self.env_dump})
        self.env.update(env or {})
        self.start()

    def requests(self):
        try:
            with open(self.requests_file) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wait_lists(self, count, timeout=60.0):
        found = wait_until(lambda: len([r for r in self.requests() if r["kind"] == "list"]) >= count, timeout)
        if not found:
            raise AssertionError("fewer than %d list requests; log:\n%s" % (count, self.dump()))
        return self.requests()

    def backend_token(self):
        wait_until(lambda: os.path.exists(self.env_dump), 30)
        with open(self.env_dump) as f:
            return json.load(f)["env"]["CORVANE_SERVICE_TOKEN"]


def polls(requests):
    """The requests cut into polls: each starts with a list request; the last one may be incomplete."""
    out = []
    for r in requests:
        if r["kind"] == "list":
            out.append([])
        elif out:
            out[-1].append(r)
    return out


class PulseScheduler(unittest.TestCase):
    def test_fires_once_per_poll_never_on_first_sighting(self):
        triggers = [trigger("every-second", "* * * * * *"),
                    trigger("off", "* * * * * *", enabled=False),
                    trigger("wrong-case-type", "* * * * * *", trigger_type="crontrigger"),
                    trigger("wrong-case-kind", "* * * * * *", kind="Cron"),
                    trigger("no-expressions", "* * * * * *"),
                    trigger("a/../b?c#d e", " * * * * * * ")]
        triggers[4]["expressions"] = []
        with PulseDaemon(triggers) as d:
            requests = d.wait_lists(5)
            token = d.backend_token()
            self.assertRegex(token, r"^[0-9a-f]{64}$")
            started = d.wait_for("pulse scheduler started")
            self.assertEqual(started["fields"]["poll_interval_secs"], 1)

            complete = polls(requests)[:-1]
            self.assertGreaterEqual(len(complete), 4)
            self.assertEqual(complete[0], [], "fired in the poll that first saw the triggers")
            fires = [f for p in complete[1:] for f in p]
            for p in complete[1:]:
                ids = [f["trigger_id"] for f in p]
                self.assertLessEqual(ids.count("every-second"), 1, ids)
                self.assertLessEqual(ids.count("a/../b?c#d e"), 1, ids)
                self.assertEqual(set(ids) - {"every-second", "a/../b?c#d e"}, set(), ids)
            self.assertGreaterEqual(len(fires), 4, d.dump())

            for r in requests:
                self.assertEqual(r["token"], token)
            for f in fires:
                self.assertEqual(f["method"], "POST")
                self.assertEqual(f["content_type"], "application/json")
                if f["trigger_id"] == "every-second":
                    self.assertEqual(f["target"], "/api/pulse/triggers/CronTrigger/every-second/test")
                else:
                    # one path segment, whatever the id holds
                    self.assertEqual(f["target"], "/api/pulse/triggers/CronTrigger/a%2F%2E%2E%2Fb%3Fc%23d%20e/test")
                body = json.loads(f["body"], object_pairs_hook=list)
                self.assertEqual([k for k, _ in body], ["source", "persist", "timeout", "input"])
                self.assertEqual(body[:3], [("source", "cron"), ("persist", True), ("timeout", 120)])
                self.assertIs(type(body[2][1]), int)
                inner = body[3][1]
                self.assertEqual([k for k, _ in inner], ["fired_at", "trigger_id"])
                self.assertEqual(inner[1][1], f["trigger_id"])
                fired_at = datetime.fromisoformat(inner[0][1].replace("Z", "+00:00"))
                self.assertLess(abs(fired_at.timestamp() - f["time"]), 10)

            fired_lines = d.find("fired CronTrigger")
            self.assertGreaterEqual(len(fired_lines), 4)
            self.assertEqual({line["fields"]["trigger_id"] for line in fired_lines} - {"every-second", "a/../b?c#d e"},
                             set())
            self.assertEqual(fired_lines[0]["level"], "INFO")

    def test_one_malformed_element_fails_the_whole_poll(self):
        triggers = [trigger("good", "* * * * * *"), trigger("bad", "* * * * * *")]
        del triggers[1]["enabled"]
        with PulseDaemon(triggers) as d:
            requests = d.wait_lists(3)
            self.assertEqual([r for r in requests if r["kind"] == "fire"], [])
            # (a poll before the backend listens fails too, for another reason)
            def decoding_failures():
                return [line for line in d.find("pulse scheduler tick failed") if "enabled" in line["fields"]["error"]]
            failures = wait_until(lambda: len(decoding_failures()) >= 2 and decoding_failures(), 30)
            self.assertTrue(failures, d.dump())
            self.assertEqual(failures[0]["level"], "WARN")
            self.assertIn("missing field `enabled`", failures[0]["fields"]["error"])
            self.assertIn("struct PulseTrigger", failures[0]["fields"]["error"])

    def test_failed_fire_is_logged(self):
        with PulseDaemon([trigger("t", "* * * * * *")], env={"CRV_STANDIN_PULSE_FIRE_STATUS": "500,200"}) as d:
            line = d.wait_for("CronTrigger fire failed")
            self.assertEqual(line["level"], "ERROR")
            self.assertEqual(line["fields"]["trigger_id"], "t")
            self.assertRegex(line["fields"]["error"], r"^HTTP status server error \(500 Internal Server Error\) "
                                                      r"for url \(http://127\.0\.0\.1:\d+/api/pulse/triggers/"
                                                      r"CronTrigger/t/test\)$")
            # the next occurrence fires normally
            d.wait_for("fired CronTrigger")

    def test_invalid_expression_is_logged_and_others_still_fire(self):
        with PulseDaemon([trigger("bad", "61 * * * *"), trigger("good", "*/1 * * * * *")]) as d:
            line = d.wait_for("invalid CronTrigger expression")
            self.assertEqual(line["level"], "WARN")
            self.assertEqual(line["fields"]["trigger_id"], "bad")
            self.assertEqual(line["fields"]["expression"], "61 * * * *")
            self.assertIn("61", line["fields"]["error"])
            fired = d.wait_for("fired CronTrigger")
            self.assertEqual(fired["fields"]["trigger_id"], "good")

    def test_switched_off_sends_nothing(self):
        with PulseDaemon([trigger("t", "* * * * * *")], env={"CORVANED_PULSE_SCHEDULER": " OFF "}) as d:
            line = d.wait_for("pulse scheduler disabled by CORVANED_PULSE_SCHEDULER=0")
            self.assertEqual(line["level"], "INFO")
            d.wait_for("python child reported ready", timeout=60)
            # A twin with the scheduler on keeps the time: three of its polls, all after
            # this backend was ready, span the intervals in which this one would have polled.
            with PulseDaemon([trigger("t", "* * * * * *")]) as twin:
                twin.wait_for("python child reported ready", timeout=60)
                twin.wait_lists(len([r for r in twin.requests() if r["kind"] == "list"]) + 3)
            self.assertEqual(d.requests(), [])
            self.assertEqual(d.find("pulse scheduler started"), [])


if __name__ == "__main__":
    unittest.main()
