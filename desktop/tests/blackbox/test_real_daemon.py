"""Local mode against the real daemon built by this repository, with the
stand-in agent backend as its child."""
import json
import os
import time
import unittest
import urllib.request

from harness import RESOLVER_THREAD, SOURCE, Dirs, Harness, pid_alive, threads_named, wait_until

CORVANED = os.environ.get("CORVANED_BIN", "")


def processes_with(storage_dir):
    """Pids whose environment names this storage root (the daemon and its backend)."""
    found = []
    needle = ("STORAGE_DIR=" + storage_dir).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if needle in env and pid_alive(int(name)):
            found.append(int(name))
    return found


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [p.decode(errors="replace").split("=", 1) for p in f.read().split(b"\0") if b"=" in p]
    return dict(pairs)


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return ""


@unittest.skipUnless(CORVANED and os.path.exists(CORVANED), "the daemon is not built")
class RealDaemon(unittest.TestCase):
    def setUp(self):
        self.dirs = Dirs()
        d = self.dirs
        os.symlink(os.path.realpath(CORVANED), os.path.join(d.exe, "corvaned"))
        d.write("res/bundle/ontology/base_ontology.json", json.dumps({"classes": []}))
        d.write("res/bundle/storage/zentha.jsonl", "")
        d.write("ald/.env", "MY_FLAG=from-env-file\nCORVANED_PORT=1\n")
        self.storage = d.path("ald/storage")
        self.h = Harness(d, env={"CORVANE_BACKEND_DIR": os.path.join(SOURCE, "crv")})

    def tearDown(self):
        self.h.close()
        for pid in processes_with(self.storage):
            os.kill(pid, 9)
        self.dirs.cleanup()

    def daemon_pid(self):
        real = os.path.realpath(CORVANED)
        pids = [p for p in processes_with(self.storage) if exe_of(p) == real]
        return pids[0] if len(pids) == 1 else None

    def test_local_mode_comes_up_and_goes_away_with_the_window(self):
        self.assertIsNone(self.h.ok("__setup"))
        snap = wait_until(lambda: self.h.ok("get_connection_snapshot"), 60, 0.2)
        self.assertIsNotNone(snap, self.h.stderr_text())
        self.assertEqual(snap["mode"], "local")
        self.assertEqual(snap["warnings"], [], snap)
        self.assertIsNone(snap["headless"])
        base = snap["api_base"]
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+$")
        self.assertEqual(self.h.ok("get_backend_api_base"), base + "/api")
        with urllib.request.urlopen(base + "/healthz", timeout=10) as r:
            self.assertEqual(r.status, 200)
            self.assertEqual(json.loads(r.read()), {"ok": True, "role": "corvaned"})

        pid = wait_until(self.daemon_pid, 10)
        self.assertIsNotNone(pid)
        env = environ_of(pid)
        self.assertEqual(env["STORAGE_DIR"], self.storage)
        self.assertEqual(env["ZENTHA_PATH"], os.path.join(self.storage, "zentha.jsonl"))
        self.assertEqual(env["CORVANED_BIND"], "127.0.0.1")
        self.assertEqual(base, "http://127.0.0.1:" + env["CORVANED_PORT"])
        self.assertEqual(env["ONTOLOGY_PATH"], self.dirs.path("res/bundle/ontology/base_ontology.json"))
        self.assertEqual(env["MY_FLAG"], "from-env-file")
        self.assertNotIn("CORVANE_BACKEND_FROZEN", env)
        with open(self.dirs.path("ald/corvaned.log")) as f:
            self.assertTrue(f.read(), "the daemon's output goes to corvaned.log")

        self.h.ok("__window_event", label="main", event="close_requested")
        self.assertFalse(pid_alive(pid))
        self.assertIsNone(self.h.ok("get_connection_snapshot"))
        # The daemon stops its backend on SIGTERM; nothing of this run is left.
        self.assertEqual(wait_until(lambda: processes_with(self.storage) == [], 20), True,
                         processes_with(self.storage))

    def test_killed_desktop_program_takes_its_daemon_and_backend_along(self):
        self.assertIsNone(self.h.ok("__setup"))
        snap = wait_until(lambda: self.h.ok("get_connection_snapshot"), 60, 0.2)
        self.assertIsNotNone(snap, self.h.stderr_text())
        self.assertEqual(snap["warnings"], [], snap)
        pid = wait_until(self.daemon_pid, 10)
        self.assertIsNotNone(pid)
        # the daemon and its backend
        self.assertTrue(wait_until(lambda: len(processes_with(self.storage)) == 2, 60), processes_with(self.storage))
        # The daemon must not end with the start-up task that started it. A
        # child tied to that task's thread would get its signal as the thread
        # ends; the second after that is its time to act on it.
        self.assertEqual(wait_until(lambda: threads_named(self.h.proc.pid, RESOLVER_THREAD) == [], 30), True)
        time.sleep(1)
        self.assertTrue(pid_alive(pid))
        with urllib.request.urlopen(snap["api_base"] + "/healthz", timeout=10) as r:
            self.assertEqual(r.status, 200)

        self.h.proc.kill()
        self.h.proc.wait()
        started = time.monotonic()
        self.assertEqual(wait_until(lambda: processes_with(self.storage) == [], 5), True,
                         processes_with(self.storage))
        print("daemon and backend gone %.2f s after the desktop program was killed" % (time.monotonic() - started))


if __name__ == "__main__":
    unittest.main()
