"""Set-up hook, local daemon child, close hook and restart through the harness,
with a fake daemon beside the executable."""
import json
import os
import subprocess
import sys
import unittest

from harness import FAKES, PYTHON, RESOLVER_THREAD, Dirs, Harness, pid_alive, threads_named, wait_until


def slurp(path):
    with open(path) as f:
        return f.read()


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class StatusServer:
    def __init__(self, status):
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "status_server.py"), str(status)],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class Startup(unittest.TestCase):
    def setUp(self):
        self.dirs = Dirs()
        self.harnesses = []
        d = self.dirs
        d.write("res/bundle/ontology/base_ontology.json", "{}")
        d.write("res/bundle/storage/zentha.jsonl", "store\n")
        d.write("res/bundle/storage/fragments/default/a.parquet", "PAR1")
        d.write("res/bundle/storage/config/zentha.jsonl", "")
        d.write("res/bundle/storage/auth/zentha.jsonl", "user\n")

    def tearDown(self):
        for h in self.harnesses:
            h.close()
        dump = read_json(self.dirs.path("dump.json"))
        if dump and pid_alive(dump["pid"]):
            os.kill(dump["pid"], 9)
        self.dirs.cleanup()

    def start(self, args=(), env=None):
        h = Harness(self.dirs, list(args), env)
        self.harnesses.append(h)
        return h

    def daemon(self):
        return wait_until(lambda: read_json(self.dirs.path("dump.json")), 30)

    def snapshot_when_resolved(self, h, limit=40):
        return wait_until(lambda: h.ok("get_connection_snapshot"), limit, 0.1)

    def test_local_mode_end_to_end(self):
        d = self.dirs
        d.install_fake_daemon()
        d.write("ald/.env", "export MY_FLAG=on\nCORVANED_PORT=1\nSTORAGE_DIR=/elsewhere\nONTOLOGY_PATH='/env/onto.json'\n")
        h = self.start()
        self.assertIsNone(h.ok("__setup"))
        # Seeded storage, auth left alone.
        self.assertEqual(slurp(d.path("ald/storage/fragments/default/a.parquet")), "PAR1")
        self.assertFalse(os.path.exists(d.path("ald/storage/auth/zentha.jsonl")))

        dump = self.daemon()
        self.assertIsNotNone(dump)
        self.assertTrue(os.path.isdir(d.path("ald/storage/fragments/api")))
        env = dump["env"]
        port = int(env["CORVANED_PORT"])
        self.assertEqual(env["STORAGE_DIR"], d.path("ald/storage"))
        self.assertEqual(env["ZENTHA_PATH"], d.path("ald/storage/zentha.jsonl"))
        self.assertEqual(env["CORVANED_BIND"], "127.0.0.1")
        self.assertEqual(env["ONTOLOGY_PATH"], "/env/onto.json")
        self.assertEqual(env["MY_FLAG"], "on")
        self.assertNotIn("CORVANE_BACKEND_FROZEN", env)

        snap = self.snapshot_when_resolved(h)
        base = f"http://127.0.0.1:{port}"
        self.assertEqual(snap, {"mode": "local", "api_base": base, "headless": None, "warnings": []})
        self.assertEqual(h.ok("get_backend_api_base"), base + "/api")
        self.assertIn("fake daemon started", slurp(d.path("ald/corvaned.log")))

        # Another window, or another event, stops nothing.
        h.ok("__window_event", label="settings", event="close_requested")
        h.ok("__window_event", label="main", event="focus")
        self.assertTrue(pid_alive(dump["pid"]))
        h.ok("__window_event", label="main", event="close_requested")
        self.assertFalse(pid_alive(dump["pid"]))
        self.assertIsNone(h.ok("get_connection_snapshot"))

    def test_closing_during_the_health_wait_stops_the_child(self):
        self.dirs.install_fake_daemon()
        h = self.start(env={"FAKE_HEALTH_DELAY_S": "60"})
        h.ok("__setup")
        dump = self.daemon()
        self.assertTrue(pid_alive(dump["pid"]))
        self.assertEqual(len(threads_named(h.proc.pid, RESOLVER_THREAD)), 1)  # in its health wait
        h.ok("__window_event", label="main", event="close_requested")
        self.assertTrue(wait_until(lambda: not pid_alive(dump["pid"]), 10))
        # the resolver's cancelled wait ends its task: whatever it would store is stored by then
        self.assertEqual(wait_until(lambda: threads_named(h.proc.pid, RESOLVER_THREAD) == [], 30), True)
        self.assertIsNone(h.ok("get_connection_snapshot"))

    def test_never_healthy_daemon_gives_the_warning_and_keeps_running(self):
        self.dirs.install_fake_daemon()
        h = self.start(["--health-limit-ms", "1500"], env={"FAKE_HEALTH_STATUS": "503"})
        h.ok("__setup")
        dump = self.daemon()
        port = dump["env"]["CORVANED_PORT"]
        snap = self.snapshot_when_resolved(h)
        self.assertEqual(snap["warnings"], [
            f"local corvaned not healthy: corvaned at http://127.0.0.1:{port}/healthz didn't become healthy within 1.5s"])
        self.assertEqual(snap["api_base"], f"http://127.0.0.1:{port}")
        self.assertTrue(pid_alive(dump["pid"]))
        h.close()
        self.assertFalse(pid_alive(dump["pid"]))

    def test_missing_daemon_and_fallback_api_base(self):
        os.makedirs(self.dirs.path("exe/corvaned"))  # a directory is no daemon
        h = self.start(["--api-base-wait-ms", "600"], env={"ONTOLOGY_PATH": "/inherited.json"})
        h.ok("__setup")
        self.assertTrue(wait_until(lambda: "[connection] resolve failed: bundled corvaned binary not found\n"
                                   in h.stderr_text(), 20))
        self.assertIsNone(h.ok("get_connection_snapshot"))
        self.assertEqual(h.ok("get_backend_api_base"), "http://127.0.0.1:9370/api")
        self.assertEqual(h.ok("get_bundled_corvaned_info"), {"path": self.dirs.path("exe/corvaned"), "exists": False})

    def test_broken_connection_json_ends_setup(self):
        self.dirs.write("ald/connection.json", "{not json")
        h = self.start()
        err = h.call("__setup")["err"]
        self.assertTrue(err.startswith("load connection.json: parse connection.json: "), err)

    def test_restart_app_stops_the_local_child(self):
        self.dirs.install_fake_daemon()
        h = self.start()
        h.ok("__setup")
        dump = self.daemon()
        self.snapshot_when_resolved(h)
        h.send("restart_app", {})
        self.assertEqual(h.proc.wait(30), 0)
        self.assertTrue(any(e["event"] == "__restart" for e in h.events))
        self.assertFalse(pid_alive(dump["pid"]))

    def test_headless_mode_with_launchctl(self):
        d = self.dirs
        d.install_fake_daemon()
        launchctl, state = d.fake_launchctl()
        healthy = StatusServer(200)
        try:
            d.write("ald/connection.json", json.dumps(
                {"mode": "headless", "headless": {"bind": "0.0.0.0", "port": healthy.port}, "remote": {"url": ""}}))
            h = self.start(["--launchctl", launchctl])
            h.ok("__setup")
            snap = self.snapshot_when_resolved(h)
            plist = os.path.join(d.home, "Library/LaunchAgents/com.tarvish.corvaned.plist")
            self.assertEqual(snap, {"mode": "headless", "api_base": healthy.url, "warnings": [], "headless": {
                "plist_path": plist, "status": "loaded", "plist_rewritten": True, "load_invoked": True}})
            text = slurp(plist)
            self.assertIn(f"<string>{d.path('exe/corvaned')}</string>", text)
            self.assertIn(f"<key>CORVANED_PORT</key>\n    <string>{healthy.port}</string>", text)
            self.assertEqual(h.ok("get_headless_status"), "loaded")
            open(os.path.join(state, "calls.jsonl"), "w").close()
            report = h.ok("restart_headless_daemon")
            self.assertEqual(report, {"plist_path": plist, "status": "loaded", "plist_rewritten": True,
                                      "load_invoked": True})
            calls = [json.loads(l) for l in slurp(os.path.join(state, "calls.jsonl")).splitlines()]
            self.assertEqual(calls, [["list", "com.tarvish.corvaned"], ["list", "com.tarvish.corvaned"],
                                     ["kickstart", "-k", f"gui/{os.getuid()}/com.tarvish.corvaned"],
                                     ["list", "com.tarvish.corvaned"]])
            self.assertIsNone(h.ok("uninstall_headless_daemon"))
            self.assertFalse(os.path.exists(plist))
            # The resolved connection stays as it was.
            self.assertEqual(h.ok("get_connection_snapshot"), snap)
            self.assertEqual(h.call("restart_headless_daemon").get("ok", {}).get("plist_rewritten"), True)
        finally:
            healthy.stop()

    def test_headless_install_failure_is_a_warning(self):
        d = self.dirs
        d.install_fake_daemon()
        launchctl, state = d.fake_launchctl()
        with open(os.path.join(state, "fail_load"), "w") as f:
            f.write("no launchd here\n")
        d.write("ald/connection.json", json.dumps(
            {"mode": "headless", "headless": {"bind": "0.0.0.0", "port": 9}, "remote": {"url": ""}}))
        h = self.start(["--launchctl", launchctl])
        h.ok("__setup")
        snap = self.snapshot_when_resolved(h, 20)
        plist = os.path.join(d.home, "Library/LaunchAgents/com.tarvish.corvaned.plist")
        self.assertEqual(snap["warnings"], [
            f'failed to install headless daemon: launchctl ["load", "-w", "{plist}"] failed: no launchd here'])
        self.assertIsNone(snap["headless"])
        self.assertEqual(snap["api_base"], "http://127.0.0.1:9")
        self.assertEqual(h.call("get_connection_snapshot")["ok"], snap, "warnings are not cleared by reading")

    def test_remote_mode(self):
        down = StatusServer(503)
        try:
            self.dirs.write("ald/connection.json", json.dumps(
                {"mode": "remote", "headless": {"bind": "0.0.0.0", "port": 9370}, "remote": {"url": down.url + "/api/"}}))
            h = self.start()
            h.ok("__setup")
            snap = self.snapshot_when_resolved(h, 20)
            self.assertEqual(snap, {"mode": "remote", "api_base": down.url, "headless": None,
                                    "warnings": [f"remote {down.url}/healthz returned status 503 Service Unavailable"]})
            self.assertEqual(h.ok("probe_remote_endpoint", {"url": down.url})["status"], 503)
            self.assertEqual(h.call("restart_headless_daemon")["err"], "not in headless mode")
        finally:
            down.stop()


if __name__ == "__main__":
    unittest.main()
