"""Black-box test helper: runs the real corvaned binary with the stand-in backend.

    from harness import Daemon
    with Daemon(env={"CRV_STANDIN_READYZ": "503,200"}) as d:   # started on entry
        d.wait_for("python child reported ready")
        status, headers, body = d.get("/healthz")
        assert d.stop() == 0

The daemon runs in JSON log mode in its own session (process group), on a free
loopback port, over a temporary STORAGE_DIR; its stdout lines are collected
and parsed. With autostart=False, adjust d.env (d.tmp exists already) and
call d.start() yourself. close() (or leaving the with-block) kills whatever is left of the
daemon, its backend and their children, and removes the temporary directory.
"""
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SOURCE_DIR = os.environ.get("CRV_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
CORVANED_BIN = os.environ.get("CORVANED_BIN") or os.path.join(SOURCE_DIR, "build", "corvaned", "corvaned")
BACKEND_DIR = os.path.join(SOURCE_DIR, "crv")

# Variables of the host environment that never reach the daemon under test.
_DROPPED_PREFIXES = ("CORVANE", "CRV_STANDIN_", "NO_COLOR", "JWT_SECRET", "STORAGE_DIR", "ZENTHA_PATH",
                     "ONTOLOGY_PATH", "CORS_ORIGINS", "PORT", "BIND_ADDRESS", "INTERNAL_")


# Ports handed out by any test process of this machine, one file each: a
# port is handed to one listener at a time, across processes and runs.
_PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "crv-test-ports")
_CLAIM_KEEP_S = 1800


def _below_ephemeral_range():
    """Ports the kernel never hands out by itself: the band just below its ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    start = max(1024, low - 16384)
    return (start, low) if low - start >= 4096 else None


def _claim(port):
    """True when this process may hand out `port`: no other did in the last half hour."""
    os.makedirs(_PORT_CLAIMS, exist_ok=True)
    path = os.path.join(_PORT_CLAIMS, str(port))
    for _ in range(2):
        try:
            os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
            return True
        except FileExistsError:
            try:
                if time.time() - os.stat(path).st_mtime < _CLAIM_KEEP_S:
                    return False
                os.unlink(path)
            except FileNotFoundError:
                pass
    return False


def free_port():
    """A loopback port that is free at this moment, for a listener that binds it later.

    Two listeners must never be handed one port in the time before they bind
    it, or one of them serves the other's clients. So the port is claimed for
    every test process of the machine, and taken below the kernel's ephemeral
    range, where no daemon reserving its backend's port and no outgoing
    connection lands."""
    band = _below_ephemeral_range()
    for _ in range(500 if band else 0):
        port = random.randrange(*band)
        if not _claim(port):
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_until(predicate, timeout=30.0, interval=0.05):
    """Polls `predicate` until it returns something truthy; returns that, or None on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class Daemon:
    def __init__(self, env=None, storage_dir=None, json_logs=True, port=None, backend_dir=BACKEND_DIR,
                 preexec_fn=None, pass_fds=(), autostart=True):
        self.tmp = tempfile.mkdtemp(prefix="corvaned-bb-")
        self.storage_dir = storage_dir or os.path.join(self.tmp, "storage")
        os.makedirs(self.storage_dir, exist_ok=True)
        self.port = port or free_port()
        self.json_logs = json_logs
        base = {k: v for k, v in os.environ.items() if not k.startswith(_DROPPED_PREFIXES)}
        base.update({
            "STORAGE_DIR": self.storage_dir,
            "CORVANED_PORT": str(self.port),
            # given rather than reserved by the daemon, for the reason free_port gives
            "CORVANE_BACKEND_PORT": str(free_port()),
            # the stand-in's echo, event post and other check routes
            "CRV_STANDIN_TEST_ROUTES": "1",
        })
        if backend_dir is not None:
            base["CORVANE_BACKEND_DIR"] = backend_dir
        if json_logs:
            base["CORVANE_ENV"] = "production"
        for key, value in (env or {}).items():
            if value is None:
                base.pop(key, None)
            else:
                base[key] = str(value)
        self.env = base
        self._preexec_fn = preexec_fn
        self._pass_fds = tuple(pass_fds)
        self._autostart = autostart
        self.proc = None
        self.raw_lines = []  # every stdout line, as text
        self.lines = []  # parsed JSON lines (JSON mode only)
        self._cond = threading.Condition()
        self._reader = None
        self.returncode = None

    # -- life cycle ---------------------------------------------------------
    def child_never_listens(self):
        """Makes the backend child a process that never listens (before start())."""
        script = os.path.join(self.tmp, "never-listens")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec sleep 600\n")
        os.chmod(script, 0o755)
        self.env["CORVANE_PYTHON"] = script

    def start(self):
        assert self.proc is None, "started twice"
        self._stderr = open(os.path.join(self.tmp, "stderr.log"), "wb")
        self.proc = subprocess.Popen([CORVANED_BIN], env=self.env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self._stderr, start_new_session=True,
                                     preexec_fn=self._preexec_fn, pass_fds=self._pass_fds)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.raw_lines.append(text)
                if self.json_logs:
                    try:
                        self.lines.append(json.loads(text))
                    except ValueError:
                        self.lines.append({"unparsed": text, "fields": {}})
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_exit(self, timeout=30.0):
        """The exit status; raises AssertionError when the daemon is still running after `timeout`."""
        try:
            self.returncode = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("corvaned still running after %.0f s; log:\n%s" % (timeout, self.dump()))
        if self._reader:
            self._reader.join(5)
        return self.returncode

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=30.0):
        """Sends `sig` (SIGTERM) and returns the exit status."""
        if self.proc.poll() is None:
            self.send_signal(sig)
        return self.wait_exit(timeout)

    def close(self):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)  # daemon, backend and their children
            except (ProcessLookupError, PermissionError):
                pass
            for pid in self.child_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
            if self.proc.stdout:
                self.proc.stdout.close()
            self._stderr.close()
        self.proc = None
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        if self._autostart and self.proc is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    # -- log lines ----------------------------------------------------------
    @staticmethod
    def message(line):
        return line.get("fields", {}).get("message")

    def messages(self):
        with self._cond:
            return [self.message(line) for line in self.lines]

    def find(self, message):
        """Every parsed line whose message is `message` (or whose message passes it, when callable)."""
        with self._cond:
            return [line for line in self.lines if _matches(message, line)]

    def wait_for(self, message, timeout=30.0, count=1):
        """Waits for the `count`-th line whose message matches; returns it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [line for line in self.lines if _matches(message, line)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("no log line %r (x%d) within %.0f s; log:\n%s"
                                         % (message, count, timeout, "\n".join(self.raw_lines)))
                self._cond.wait(min(left, 0.5))

    def dump(self):
        with self._cond:
            text = "\n".join(self.raw_lines)
        try:
            with open(os.path.join(self.tmp, "stderr.log"), "rb") as f:
                err = f.read().decode("utf-8", "replace")
        except OSError:
            err = ""
        return text + ("\n--- stderr ---\n" + err if err else "")

    def child_pids(self):
        return [line["fields"]["pid"] for line in self.find("python child started")]

    def ready_child(self, timeout=60.0):
        """The first backend child's pid, once it has reported ready."""
        self.wait_for("python child reported ready", timeout=timeout)
        return self.child_pids()[0]

    def backend_port(self, timeout=30.0):
        """The backend child's port, from the "corvaned starting" line."""
        return self.wait_for("corvaned starting", timeout=timeout)["fields"]["backend_port"]

    # -- HTTP ---------------------------------------------------------------
    def wait_listening(self, timeout=30.0):
        """Waits until the daemon accepts TCP connections on its port."""
        def accepts():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                if self.proc.poll() is not None:
                    raise AssertionError("corvaned exited with %s; log:\n%s" % (self.proc.returncode, self.dump()))
                return False
        if not wait_until(accepts, timeout, 0.05):
            raise AssertionError("corvaned not listening on %d after %.0f s; log:\n%s"
                                 % (self.port, timeout, self.dump()))

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, method, path, body=None, headers=None, timeout=10.0):
        """(status, headers as a list of pairs, body bytes)"""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            conn.close()

    def get(self, path, headers=None, timeout=10.0):
        return self.request("GET", path, headers=headers, timeout=timeout)


SAMPLE_ONTOLOGY = os.path.join(SOURCE_DIR, "samples", "ontology", "base_ontology.json")


def sample_ontology_with(directory, objects):
    """Writes the sample ontology with more object types to directory/ontology.json and answers its path.
    `objects` maps each new type's key to (its ID, its description, its slots as (name, branch) pairs),
    every slot holding one value."""
    with open(SAMPLE_ONTOLOGY) as f:
        ontology = json.load(f)
    for key, (type_id, description, slots) in objects.items():
        ontology["objects"][key] = {"ID": type_id, "description": description, "petiole": {
            name: {"ofBranch": branch, "cardinality": 1} for name, branch in slots}}
    path = os.path.join(directory, "ontology.json")
    with open(path, "w") as f:
        json.dump(ontology, f)
    return path


def sample_store_daemon(env):
    """A started daemon over a storage root that samples/generate.sh wrote
    (the independent npm writers), its backend reported ready."""
    def write_samples(d):
        subprocess.run(["bash", os.path.join(SOURCE_DIR, "samples", "generate.sh"), d.storage_dir],
                       check=True, stdout=subprocess.DEVNULL, timeout=300)
    return ready_daemon(write_samples, env=dict({"ONTOLOGY_PATH": SAMPLE_ONTOLOGY}, **env))


def _matches(message, line):
    text = line.get("fields", {}).get("message")
    if callable(message):
        return bool(text is not None and message(text))
    return text == message


# The stand-in's first sample account (crv/backend/fixtures/staff.json).
ADA = ("S-1001", "corvane-demo")


def ready_daemon(prepare=None, **kwargs):
    """A started Daemon(**kwargs) whose backend reported ready; `prepare(d)` runs before the start."""
    d = Daemon(autostart=False, **kwargs)
    try:
        if prepare is not None:
            prepare(d)
        d.start()
        d.wait_for("python child reported ready", timeout=60)
    except BaseException:
        d.close()
        raise
    return d


def sign_in(daemon, account=ADA):
    """The bearer token of `account` from the stand-in's sign-in through the daemon."""
    status, _, payload = daemon.request("POST", "/api/auth/login",
                                        json.dumps({"staffId": account[0], "password": account[1]}),
                                        {"Content-Type": "application/json"}, timeout=30)
    assert status == 200, (status, payload)
    return json.loads(payload)["access_token"]


class SharedDaemon:
    """One daemon for a whole test module, started on first use and closed by
    the module's tearDownModule:

        Shared = SharedDaemon(lambda shared: sample_store_daemon({...}))
        tearDownModule = Shared.close

    `start` gets this object: files it writes for the daemon go in shared.tmp,
    a folder that lasts as long as the daemon, and what the tests need to know
    of them may be kept as attributes. token() signs an account in once."""

    def __init__(self, start):
        self._start = start
        self.daemon = None
        self.tmp = None
        self.tokens = {}
        self.seeded = False

    def get(self):
        if self.daemon is None:
            self.tmp = tempfile.mkdtemp(prefix="crv-bb-module-")
            self.tokens = {}
            self.seeded = False
            try:
                self.daemon = self._start(self)
            except BaseException:
                shutil.rmtree(self.tmp, ignore_errors=True)
                raise
        return self.daemon

    def token(self, account=ADA):
        if account[0] not in self.tokens:
            self.tokens[account[0]] = sign_in(self.get(), account)
        return self.tokens[account[0]]

    def close(self):
        if self.daemon is not None:
            self.daemon.close()
            self.daemon = None
        if self.tmp is not None:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None



def shared_store_with(objects, env):
    """A module's SharedDaemon over the sample storage root whose ontology adds
    `objects` (as sample_ontology_with takes them); `env` is the rest of the
    daemon's environment."""
    return SharedDaemon(lambda shared: sample_store_daemon(
        dict({"ONTOLOGY_PATH": sample_ontology_with(shared.tmp, objects)}, **env)))

class ModuleCase(unittest.TestCase):
    """Tests on their module's SharedDaemon, `shared`: self.d is its daemon."""

    shared = None

    def setUp(self):
        self.d = self.shared.get()
        if not self.shared.seeded:
            self.seed()
            self.shared.seeded = True

    def seed(self):
        """Stores what the module's tests share, once per daemon, before its first test."""

    def json(self, method, path, body=None, headers=None, timeout=30.0):
        """(status, headers, answer): a body other than bytes goes as JSON; the
        answer comes parsed when it is JSON, else as its bytes."""
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        hdrs = dict(headers or {})
        if data is not None and "Content-Type" not in hdrs:
            hdrs["Content-Type"] = "application/json"
        status, head, payload = self.d.request(method, path, data, hdrs, timeout=timeout)
        try:
            value = json.loads(payload)
        except ValueError:
            value = payload
        return status, dict(head), value


class ModuleDaemon(SharedDaemon):
    """One daemon shared by a test module, started on first use, whose backend
    writes the log its switch names (a file in the module's folder)."""

    def __init__(self, log_var, log_name):
        def start(shared):
            shared.log = os.path.join(shared.tmp, log_name)
            return ready_daemon(env={"CORVANED_LOG": "info", log_var: shared.log})
        super().__init__(start)
        self.log = None


STANDIN_COMMAND = [sys.executable, "-m", "backend.main"]


def standin_env(port, env):
    """The stand-in's environment: the host's without its switches, on `port`, with `env`."""
    full = {k: v for k, v in os.environ.items() if not k.startswith(("CRV_STANDIN_", "CORVANE", "JWT_SECRET"))}
    full.update({"PORT": str(port), "BIND_ADDRESS": "127.0.0.1", "PYTHONDONTWRITEBYTECODE": "1"})
    full.update(env)
    return full


class Standin:
    """The stand-in backend alone, as a real process on a free loopback port."""

    def __init__(self, env):
        self.port = free_port()
        # without a storage folder of its own the stand-in would write storage/ into the source tree
        self.own_storage = None if "STORAGE_DIR" in env else tempfile.mkdtemp(prefix="crv-standin-")
        if self.own_storage:
            env = dict(env, STORAGE_DIR=self.own_storage)
        self.proc = subprocess.Popen(STANDIN_COMMAND, cwd=BACKEND_DIR, env=standin_env(self.port, env),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        if not wait_until(lambda: self.proc.poll() is not None or self.call("GET", "/readyz", quiet=True)[0] == 200, 30):
            raise AssertionError("stand-in did not start")

    def call(self, method, path, body=None, headers=None, quiet=False):
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers or {})
        if data is not None and not (headers or {}).get("Content-Type"):
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except OSError:
            if quiet:
                return 0, b""
            raise

    def json(self, method, path, body=None, headers=None):
        status, data = self.call(method, path, body, headers)
        return status, json.loads(data)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        if self.own_storage:
            shutil.rmtree(self.own_storage, ignore_errors=True)


class StandinClass(unittest.TestCase):
    """A test class with its own stand-in, cls.s, started with `standin_env`;
    with `signed_in`, cls.auth holds the JSON headers with ADA's bearer token."""

    standin_env = {}
    signed_in = False

    @classmethod
    def setUpClass(cls):
        cls.s = Standin(cls.standin_env)
        if cls.signed_in:
            status, body = cls.s.json("POST", "/api/auth/login", {"staffId": ADA[0], "password": ADA[1]})
            if status != 200:
                cls.s.close()
                raise AssertionError("sign-in answered %s: %s" % (status, body))
            cls.auth = {"Authorization": "Bearer " + body["access_token"], "Content-Type": "application/json"}

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
