"""The backend child supervisor against the real stand-in backend: readiness,
crash loop and give-up, kill -9, clean exit and output capture."""
import datetime
import json
import os
import signal
import unittest

from harness import Daemon, pid_alive


def when(line):
    return datetime.datetime.strptime(line["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ")


def gap(a, b):
    return (when(b) - when(a)).total_seconds()


class Readiness(unittest.TestCase):
    def test_scripted_answers_are_probed_until_ready_without_the_token(self):
        with Daemon(env={"CRV_STANDIN_READYZ": "503,503,200", "CORVANED_LOG": "info,corvaned::child=debug"},
                    autostart=False) as d:
            probes = os.path.join(d.tmp, "probes.jsonl")
            d.env["CRV_STANDIN_READYZ_LOG"] = probes
            d.start()
            ready = d.wait_for("python child reported ready", timeout=60)
            with open(probes) as f:
                answered = [json.loads(line) for line in f]
            self.assertEqual([p["status"] for p in answered], [503, 503, 200])
            self.assertEqual([p["token"] for p in answered], [None, None, None])
            not_ready = d.find("ready-probe: child not ready yet")
            self.assertEqual([line["fields"]["status"] for line in not_ready], [503, 503])
            self.assertEqual(not_ready[0]["level"], "DEBUG")
            # refused connections before the backend listened count as attempts too
            refused = len(d.find("ready-probe: transient error"))
            self.assertEqual(ready["fields"]["attempts"], refused + 3)
            self.assertEqual(list(ready["fields"]), ["message", "url", "elapsed_ms", "attempts"])
            self.assertEqual(ready["fields"]["url"],
                             "http://127.0.0.1:%d/readyz" % d.find("python child started")[0]["fields"]["port"])
            self.assertEqual(d.stop(), 0)

    def test_zero_deadline_warns_before_any_request_and_leaves_the_child_running(self):
        with Daemon(env={"CORVANED_CHILD_READY_TIMEOUT_SECS": "0"}, autostart=False) as d:
            probes = os.path.join(d.tmp, "probes.jsonl")
            d.env["CRV_STANDIN_READYZ_LOG"] = probes
            d.start()
            warn = d.wait_for("ready-probe: deadline exceeded; child never reported ready", timeout=60)
            self.assertEqual(warn["level"], "WARN")
            self.assertEqual(warn["fields"]["elapsed_secs"], 0)
            d.wait_for(lambda m: m.startswith("child.stdout: stand-in backend listening"), timeout=60)
            self.assertFalse(os.path.exists(probes))
            self.assertTrue(pid_alive(d.child_pids()[0]))
            self.assertEqual(d.stop(), 0)


class CrashHandling(unittest.TestCase):
    def test_crash_loop_doubles_backoff_then_gives_up(self):
        env = {"CRV_STANDIN_EXIT_AFTER_MS": "0", "CRV_STANDIN_EXIT_CODE": "3",
               "CORVANED_RESTART_MAX_CONSECUTIVE": "4", "CORVANED_RESTART_INITIAL_BACKOFF_SECS": "1",
               "CORVANED_RESTART_MAX_BACKOFF_SECS": "30", "CORVANED_RESTART_WINDOW_SECS": "120"}
        with Daemon(env=env) as d:
            self.assertEqual(d.wait_exit(120), 1, d.dump())
            warns = d.find("python child crashed; restarting after backoff")
            self.assertEqual([w["fields"]["backoff_secs"] for w in warns], [1, 2, 4])
            self.assertEqual([w["fields"]["crashes"] for w in warns], [1, 2, 3])
            failures = d.find("python child exited with failure; restart decision pending")
            self.assertEqual({f["fields"]["exit_status"] for f in failures}, {"ExitStatus(unix_wait_status(768))"})
            starts = d.find("python child started")
            self.assertEqual(len(starts), 4)
            for backoff, crash, restart in zip([1, 2, 4], failures, starts[1:]):
                self.assertGreaterEqual(gap(crash, restart), backoff - 0.05)
                self.assertLess(gap(crash, restart), backoff + 5)
            bail = d.find("python child crash-looping; supervisor bailing")[0]
            self.assertEqual(bail["level"], "ERROR")
            self.assertEqual(bail["fields"], {"message": "python child crash-looping; supervisor bailing",
                                              "crashes": 4, "window_secs": 120})
            self.assertEqual(d.find("shutdown initiated")[0]["fields"]["source"], "child")
            # Other tasks may still log while the process ends; the exit line carries the error.
            exit_line = d.find("corvaned exited with error")[0]
            self.assertEqual(exit_line["fields"]["error"], "python child crashed too many times")

    def test_kill_9_is_recorded_as_a_crash_and_restarted(self):
        with Daemon(env={"CORVANED_RESTART_INITIAL_BACKOFF_SECS": "0"}) as d:
            first = d.ready_child()
            os.kill(first, signal.SIGKILL)
            failure = d.wait_for("python child exited with failure; restart decision pending", timeout=30)
            self.assertEqual(failure["fields"]["exit_status"], "ExitStatus(unix_wait_status(9))")
            crashed = d.wait_for("python child crashed; restarting after backoff", timeout=30)
            self.assertEqual(crashed["fields"]["crashes"], 1)
            second = d.wait_for("python child started", count=2, timeout=30)["fields"]["pid"]
            self.assertNotEqual(second, first)
            d.wait_for("python child reported ready", count=2, timeout=60)
            self.assertEqual(d.stop(), 0)
            self.assertFalse(pid_alive(second))

    def test_clean_backend_exit_ends_the_daemon_cleanly(self):
        with Daemon(env={"CRV_STANDIN_EXIT_AFTER_MS": "300", "CRV_STANDIN_EXIT_CODE": "0"}) as d:
            self.assertEqual(d.wait_exit(60), 0, d.dump())
            clean = d.find("python child exited cleanly")[0]
            self.assertEqual(clean["fields"]["exit_status"], "ExitStatus(unix_wait_status(0))")
            self.assertEqual(len(d.child_pids()), 1)
            self.assertEqual(d.find("shutdown initiated")[0]["fields"]["source"], "child")
            # Other tasks may still log while the process ends: look for the exit line itself.
            self.assertEqual(len(d.find("corvaned exited cleanly")), 1, d.dump())

    def test_grandchild_holding_the_pipes_does_not_stall_the_restart(self):
        env = {"CRV_STANDIN_FORK_HOLDER_MS": "60000", "CRV_STANDIN_EXIT_AFTER_MS": "200",
               "CRV_STANDIN_EXIT_CODE": "5", "CORVANED_RESTART_INITIAL_BACKOFF_SECS": "0",
               "CORVANED_RESTART_MAX_CONSECUTIVE": "2"}
        with Daemon(env=env) as d:
            self.assertEqual(d.wait_exit(40), 1, d.dump())
            starts = d.find("python child started")
            failures = d.find("python child exited with failure; restart decision pending")
            self.assertEqual(len(starts), 2)
            # the pipes stay open for a minute; the exit is handled within seconds
            self.assertLess(gap(starts[0], failures[0]), 20)

    def test_every_output_line_is_logged(self):
        with Daemon(env={"CRV_STANDIN_STDERR_LINES": "350"}) as d:
            d.wait_for("child.stderr: stderr line 350", timeout=60)
            lines = d.find(lambda m: m.startswith("child.stderr: stderr line "))
            self.assertEqual(len(lines), 350)
            self.assertEqual(lines[0]["fields"]["message"], "child.stderr: stderr line 1")
            self.assertEqual(d.stop(), 0)


if __name__ == "__main__":
    unittest.main()
