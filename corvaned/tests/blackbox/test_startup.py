"""Start-up of the real daemon: bad environments, the signing secret, the
service token, the backend child's environment and log formats."""
import json
import os
import re
import resource
import signal
import stat
import time
import unittest

from harness import BACKEND_DIR, SAMPLE_ONTOLOGY, Daemon, free_port, wait_until

HEX64 = re.compile(r"^[0-9a-f]{64}$")


def load_json(path):
    with open(path) as f:
        return json.load(f)


class BadEnvironment(unittest.TestCase):
    def test_bad_environments_exit_1_with_the_error_text(self):
        port = free_port()
        cases = [
            ({"STORAGE_DIR": None},
             "STORAGE_DIR is required. Point it at the zentha storage root (the directory that holds "
             "`fragments/`, `ipc/`, `wal/`, etc)."),
            ({"CORVANED_PORT": "70000"}, 'invalid CORVANED_PORT="70000"'),
            ({"CORVANED_PORT": " -1"}, 'invalid CORVANED_PORT=" -1"'),
            ({"CORVANE_BACKEND_PORT": "abc"}, 'invalid CORVANE_BACKEND_PORT="abc"'),
            ({"CORVANED_BIND": "localhost"}, 'invalid CORVANED_BIND="localhost"'),
            ({"CORVANED_RESTART_WINDOW_SECS": "abc"}, 'invalid CORVANED_RESTART_WINDOW_SECS="abc"'),
            ({"CORVANED_CHILD_READY_TIMEOUT_SECS": "1s"}, 'invalid CORVANED_CHILD_READY_TIMEOUT_SECS="1s"'),
            ({"CORVANED_RESTART_MAX_CONSECUTIVE": "-3"}, 'invalid CORVANED_RESTART_MAX_CONSECUTIVE="-3"'),
            ({"CORVANED_PORT": str(port), "CORVANE_BACKEND_PORT": str(port)},
             "CORVANED_PORT (%d) must differ from CORVANE_BACKEND_PORT (%d) \u2014 they run side by side."
             % (port, port)),
            ({"CORVANE_BACKEND_DIR": "/nonexistent"},
             'CORVANE_BACKEND_DIR="/nonexistent" does not contain a `backend/` package. Point it at the '
             "directory with backend/main.py (usually `<install-root>/crv`), or set CORVANE_BACKEND_FROZEN=1 "
             "if you're running a self-contained backend binary."),
        ]
        for env, error in cases:
            with self.subTest(env=env), Daemon(env=env) as d:
                self.assertEqual(d.wait_exit(30), 1, d.dump())
                last = d.lines[-1]
                self.assertEqual(last["level"], "ERROR")
                self.assertEqual(last["fields"], {"message": "corvaned exited with error", "error": error})
                self.assertNotIn("corvaned starting", d.messages())
                self.assertNotIn("shutdown initiated", d.messages())

    def test_unreadable_secret_file_fails_start_up(self):
        with Daemon(autostart=False) as d:
            path = os.path.join(d.storage_dir, ".jwt_secret")
            os.mkdir(path)
            d.start()
            self.assertEqual(d.wait_exit(30), 1)
            self.assertEqual(d.lines[-1]["fields"]["error"], "failed to read " + path)

    def test_secret_file_of_any_other_shape_fails_start_up_at_once(self):
        # Each once hung the start, grew the daemon without bound or failed
        # later with a misleading text.
        def fifo(path):
            os.mkfifo(path)

        def big_file(path):
            with open(path, "wb") as f:
                f.write(b"a" * (10 << 20))

        shapes = [
            ("fifo", fifo),
            ("directory", os.mkdir),
            ("link to a device", lambda path: os.symlink("/dev/zero", path)),
            ("10 MiB file", big_file),
            ("dangling link", lambda path: os.symlink(path + ".nowhere", path)),
        ]
        for name, make in shapes:
            with self.subTest(shape=name), Daemon(autostart=False) as d:
                path = os.path.join(d.storage_dir, ".jwt_secret")
                make(path)
                started = time.monotonic()
                d.start()
                self.assertEqual(d.wait_exit(10), 1, d.dump())
                elapsed = time.monotonic() - started
                last = d.lines[-1]
                self.assertEqual(last["level"], "ERROR")
                self.assertEqual(last["fields"], {"message": "corvaned exited with error",
                                                  "error": "failed to read " + path})
                self.assertNotIn("corvaned starting", d.messages())
                self.assertEqual(sorted(os.listdir(d.storage_dir)), [".jwt_secret"], "nothing else written")
                print("%s: exit 1 after %.2f s" % (name, elapsed))

    def test_failed_secret_write_leaves_no_temporary_file(self):
        def tiny_file_limit():
            # writes past 16 bytes fail (EFBIG) instead of raising SIGXFSZ
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        with Daemon(autostart=False, preexec_fn=tiny_file_limit) as d:
            path = os.path.join(d.storage_dir, ".jwt_secret")
            d.start()
            self.assertEqual(d.wait_exit(10), 1, d.dump())
            self.assertEqual(d.lines[-1]["fields"]["error"],
                             "failed to persist JWT secret to " + path + ". The daemon needs a writable storage "
                             "root \u2014 check STORAGE_DIR permissions.")
            self.assertEqual(os.listdir(d.storage_dir), [])


class SecretAndToken(unittest.TestCase):
    def test_secret_minted_then_reused_and_token_reaches_child_but_not_the_log(self):
        with Daemon(autostart=False) as first:
            dump = os.path.join(first.tmp, "env.json")
            first.env["CRV_STANDIN_ENV_DUMP"] = dump
            first.start()
            first.wait_for("python child reported ready", timeout=60)
            secret_path = os.path.join(first.storage_dir, ".jwt_secret")
            with open(secret_path) as f:
                secret = f.read()
            self.assertRegex(secret, HEX64)
            self.assertEqual(stat.S_IMODE(os.stat(secret_path).st_mode), 0o600)
            self.assertFalse(os.path.exists(secret_path + ".jwt_secret.tmp"))
            child_env = load_json(dump)["env"]
            self.assertEqual(child_env["JWT_SECRET"], secret)
            token = child_env["CORVANE_SERVICE_TOKEN"]
            self.assertRegex(token, HEX64)
            minted = first.find("JWT_SECRET minted for first-run install")
            self.assertEqual(minted[0]["fields"]["path"], secret_path)
            self.assertEqual(first.find("service token minted")[0]["fields"]["token_len"], 64)
            self.assertEqual(first.stop(), 0)
            self.assertNotIn(token, first.dump())
            self.assertNotIn(secret, first.dump())

            with Daemon(storage_dir=first.storage_dir, env={"CRV_STANDIN_ENV_DUMP": dump,
                                                            "CORVANED_LOG": "debug"}, autostart=False) as second:
                os.unlink(dump)
                second.start()
                second.wait_for("python child reported ready", timeout=60)
                child_env2 = load_json(dump)["env"]
                self.assertEqual(child_env2["JWT_SECRET"], secret)
                self.assertNotEqual(child_env2["CORVANE_SERVICE_TOKEN"], token)
                self.assertEqual(second.find("JWT_SECRET minted for first-run install"), [])
                loaded = second.find("JWT_SECRET loaded from disk")
                self.assertEqual(loaded[0]["level"], "DEBUG")
                self.assertEqual(second.stop(), 0)
                self.assertNotIn(child_env2["CORVANE_SERVICE_TOKEN"], second.dump())

    def test_env_override_wins_and_is_passed_on(self):
        with Daemon(autostart=False) as d:
            dump = os.path.join(d.tmp, "env.json")
            d.env.update({"CRV_STANDIN_ENV_DUMP": dump, "JWT_SECRET": "  from-the-environment  "})
            d.start()
            d.wait_for("python child reported ready", timeout=60)
            self.assertEqual(load_json(dump)["env"]["JWT_SECRET"], "from-the-environment")
            self.assertFalse(os.path.exists(os.path.join(d.storage_dir, ".jwt_secret")))
            self.assertEqual(d.stop(), 0)


class ChildContract(unittest.TestCase):
    def test_child_environment_streams_and_signal_state(self):
        extra_r, extra_w = os.pipe()  # an inherited descriptor the backend must not get
        os.set_inheritable(extra_r, True)

        def preexec():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])

        try:
            # the backend's port reserved by the daemon, not given
            with Daemon(env={"ZENTHA_PATH": "/z/zentha.jsonl", "CORS_ORIGINS": " http://a , http://b",
                             "CORVANE_ENV": " Production ", "PORT": "1", "BIND_ADDRESS": "0.0.0.0",
                             "CORVANE_BACKEND_PORT": None},
                        preexec_fn=preexec, pass_fds=(extra_r,), autostart=False) as d:
                dump = os.path.join(d.tmp, "env.json")
                d.env["CRV_STANDIN_ENV_DUMP"] = dump
                d.start()
                started = d.wait_for("corvaned starting", timeout=60)
                d.wait_for("python child reported ready", timeout=60)
                record = load_json(dump)
                env = record["env"]
                backend_port = started["fields"]["backend_port"]
                self.assertEqual(started["fields"]["public"], "http://127.0.0.1:%d" % d.port)
                self.assertEqual(started["fields"]["backend_dir"], BACKEND_DIR)
                self.assertEqual(started["fields"]["python_cmd"], "python3")
                expected = {
                    "CORVANE_ENV": "production",
                    "BIND_ADDRESS": "127.0.0.1",
                    "CORVANE_BACKEND_PORT": str(backend_port),
                    "PORT": str(backend_port),
                    "INTERNAL_API_BASE_URL": "http://127.0.0.1:%d" % backend_port,
                    "INTERNAL_EVENT_URL": "http://127.0.0.1:%d/_internal/events" % d.port,
                    "STORAGE_DIR": d.storage_dir,
                    "ZENTHA_PATH": "/z/zentha.jsonl",
                    "CORS_ORIGINS": " http://a , http://b",
                }
                for key, value in expected.items():
                    self.assertEqual(env.get(key), value, key)
                self.assertNotIn("ONTOLOGY_PATH", env)
                self.assertEqual(record["cwd"], BACKEND_DIR)
                self.assertEqual(record["argv"][1:], [])  # python -m backend.main: argv[0] is the module path
                self.assertEqual(record["ppid"], d.proc.pid)
                self.assertEqual(record["fds"], [0, 1, 2])
                self.assertNotIn(int(signal.SIGUSR1), record["blocked"])
                self.assertNotIn(int(signal.SIGHUP), record["ignored"])
                self.assertEqual(d.stop(), 0)
        finally:
            os.close(extra_r)
            os.close(extra_w)

    def test_frozen_backend_runs_without_arguments_in_the_storage_root(self):
        program = os.path.join(BACKEND_DIR, "corvane-backend")
        with Daemon(backend_dir=None, env={"CORVANE_BACKEND_FROZEN": " yes ", "CORVANE_PYTHON": program,
                                           "PYTHONPATH": "/should/not/pass", "VIRTUAL_ENV": "/venv"},
                    autostart=False) as d:
            dump = os.path.join(d.tmp, "env.json")
            d.env["CRV_STANDIN_ENV_DUMP"] = dump
            d.start()
            d.wait_for("python child reported ready", timeout=60)
            record = load_json(dump)
            self.assertEqual(os.path.realpath(record["cwd"]), os.path.realpath(d.storage_dir))
            self.assertEqual(record["argv"], [program])
            self.assertNotIn("PYTHONPATH", record["env"])
            self.assertNotIn("VIRTUAL_ENV", record["env"])
            self.assertEqual(d.stop(), 0)

    def test_missing_python_fails_the_supervisor(self):
        with Daemon(env={"CORVANE_PYTHON": "/nonexistent/python"}) as d:
            self.assertEqual(d.wait_exit(30), 1)
            self.assertEqual(d.find("shutdown initiated")[0]["fields"]["source"], "child")
            # Other tasks may still log while the process ends; the exit line carries the error.
            self.assertEqual(d.find("corvaned exited with error")[0]["fields"]["error"],
                             "failed to spawn python child `/nonexistent/python -m backend.main` in " + BACKEND_DIR)


class LogFormats(unittest.TestCase):
    def test_json_lines_have_the_fixed_keys(self):
        with Daemon(env={"CRV_STANDIN_EXIT_AFTER_MS": "0", "CRV_STANDIN_EXIT_CODE": "0"}) as d:
            self.assertEqual(d.wait_exit(60), 0)
            for line in d.lines:
                self.assertEqual(list(line)[:3], ["timestamp", "level", "fields"], line)
                self.assertRegex(line["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
                self.assertNotIn("target", line)
            # Other tasks may still log while the process ends: look for the exit line itself.
            self.assertEqual(len(d.find("corvaned exited cleanly")), 1, d.dump())

    def test_text_mode_without_colour(self):
        with Daemon(json_logs=False, env={"NO_COLOR": "1", "STORAGE_DIR": None}) as d:
            self.assertEqual(d.wait_exit(30), 1)
            self.assertEqual(len(d.raw_lines), 1)
            line = d.raw_lines[0]
            self.assertRegex(line, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR corvaned exited with error error=STORAGE_DIR is required")
            self.assertNotIn("\x1b[", line)

    def test_text_mode_coloured_by_default(self):
        with Daemon(json_logs=False, env={"NO_COLOR": "", "STORAGE_DIR": None}) as d:
            self.assertEqual(d.wait_exit(30), 1)
            self.assertIn("\x1b[", d.raw_lines[0])


class QuietStart(unittest.TestCase):
    def test_a_backend_that_is_still_starting_logs_no_warning(self):
        """Readiness answered 503 and pulse polls failing while the backend
        starts are the normal case: they log at debug, and a normal start
        leaves no WARN or ERROR line, also after the backend is ready."""
        with Daemon(autostart=False) as d:
            polls = os.path.join(d.tmp, "pulse.jsonl")
            # as `make run` starts it: the sample ontology, the pulse scheduler polling
            d.env.update({"ONTOLOGY_PATH": SAMPLE_ONTOLOGY, "CORVANED_LOG": "debug", "CORVANED_PULSE_POLL_SECS": "1",
                          "CRV_STANDIN_PULSE_LOG": polls,
                          # the backend's own readiness says "not yet" a while after it listens
                          "CRV_STANDIN_READYZ": ",".join(["503"] * 30 + ["200"])})
            d.start()
            d.wait_listening()
            seen = []

            def ready():
                status = d.get("/readyz")[0]
                seen.append(status)
                return status == 200
            self.assertTrue(wait_until(ready, timeout=90, interval=0.05), d.dump())
            self.assertIn(503, seen)
            ready_at = time.time()

            def polled_after_ready():
                if not os.path.exists(polls):
                    return False
                with open(polls) as f:
                    return any(json.loads(line)["time"] > ready_at for line in f if line.strip())
            self.assertTrue(wait_until(polled_after_ready, timeout=30), d.dump())
            loud = [line for line in d.lines if line.get("level") in ("WARN", "ERROR")]
            self.assertEqual(loud, [])
            quiet = [line for line in d.lines if line.get("level") == "DEBUG"
                     and line.get("fields", {}).get("message") == "response failed"]
            self.assertTrue(quiet, d.dump())


if __name__ == "__main__":
    unittest.main()
