"""Stopping the daemon: SIGTERM and SIGINT, the stop routine's grace period,
a stop during the crash backoff, and a daemon killed outright. The backend
must be gone when the daemon is."""
import os
import signal
import socket
import time
import unittest

from harness import Daemon, pid_alive, wait_until


class Shutdown(unittest.TestCase):
    def test_stop_signals_exit_0_and_leave_no_backend(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM received"), (signal.SIGINT, "SIGINT received")):
            with self.subTest(signal=name), Daemon() as d:
                child = d.ready_child()
                self.assertEqual(d.stop(sig), 0, d.dump())
                self.assertFalse(pid_alive(child), "backend still running after the daemon exited")
                messages = d.messages()
                # The watcher raises the flag itself, so the supervisor may drain the backend
                # before or after the main task logs its cause: only the two ends are ordered.
                middle = {"shutdown initiated", "supervise: child drained after shutdown"}
                seen = [m for m in messages if m in middle | {name, "corvaned exited cleanly"}]
                self.assertEqual(len(seen), 4, seen)
                self.assertEqual((seen[0], set(seen[1:3]), seen[3]), (name, middle, "corvaned exited cleanly"))
                self.assertEqual(d.find("shutdown initiated")[0]["fields"], {"message": "shutdown initiated",
                                                                             "source": "signal"})
                # the stand-in ends with status 0 on SIGTERM
                drained = d.find("supervise: child drained after shutdown")[0]
                self.assertEqual(drained["fields"]["drain_status"], "ExitStatus(unix_wait_status(0))")

    def test_backend_ignoring_sigterm_is_killed_after_the_grace_period(self):
        with Daemon(env={"CRV_STANDIN_IGNORE_SIGTERM": "1"}) as d:
            child = d.ready_child()
            started = time.monotonic()
            self.assertEqual(d.stop(timeout=40), 0, d.dump())
            elapsed = time.monotonic() - started
            self.assertGreaterEqual(elapsed, 9.5)
            self.assertFalse(pid_alive(child))
            self.assertEqual(d.find("child did not exit within 10s of SIGTERM; sending SIGKILL")[0]["level"], "WARN")
            drained = d.find("supervise: child drained after shutdown")[0]
            self.assertEqual(drained["fields"]["drain_status"], "ExitStatus(unix_wait_status(9))")

    def test_stop_during_crash_backoff(self):
        env = {"CRV_STANDIN_EXIT_AFTER_MS": "0", "CRV_STANDIN_EXIT_CODE": "1",
               "CORVANED_RESTART_INITIAL_BACKOFF_SECS": "18446744073709551615"}
        with Daemon(env=env) as d:
            d.wait_for("python child crashed; restarting after backoff", timeout=60)
            time.sleep(0.5)
            self.assertEqual(d.stop(timeout=10), 0)
            self.assertEqual(len(d.find("supervise: shutdown during crash-backoff; exiting")), 1)
            self.assertEqual(len(d.child_pids()), 1)  # the huge backoff did not wrap around to "now"

    def test_backend_goes_with_a_daemon_killed_outright(self):
        # Two rounds: the first backend, and one started again after a crash
        # (from a later point of the daemon's life).
        for crash_first in (False, True):
            with self.subTest(restarted=crash_first), Daemon() as d:
                d.wait_for("python child reported ready", timeout=60)
                if crash_first:
                    os.kill(d.child_pids()[0], signal.SIGKILL)
                    d.wait_for("python child reported ready", timeout=60, count=2)
                backend = d.child_pids()[-1]
                port = d.backend_port()
                self.assertTrue(pid_alive(backend))
                d.send_signal(signal.SIGKILL)
                d.wait_exit(10)
                self.assertTrue(wait_until(lambda: not pid_alive(backend), 1.0),
                                "backend outlived the daemon killed with SIGKILL")

                def refused():
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        return False
                    except ConnectionRefusedError:
                        return True
                self.assertTrue(wait_until(refused, 5.0), "the backend's port is still served")


if __name__ == "__main__":
    unittest.main()
