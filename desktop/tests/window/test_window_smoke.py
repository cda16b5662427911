"""corvane-os in a real window under a virtual display.

Runs under xvfb-run (see CMakeLists.txt). The program starts with its own
temporary data and home directories, seeds its storage root and starts its
local daemon (the corvaned beside it in the build tree). The smoke build's page
talks to the program through its IPC object and to the daemon directly, and
reports what it saw; the window is then asked to close as a window manager
would (WM_DELETE_WINDOW), which must stop the local daemon before the program
ends. The plain corvane-os build goes through the same start and close.
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

TITLE = b"Corvane OS Alpha 0.3"
BUNDLE_ID = "com.tarvish.corvaneos"


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    """Just enough Xlib to find a top-level window by title and ask it to close."""

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        # The virtual server resets whenever its last client leaves; a
        # connection attempt during a reset fails, so try for a while.
        self.dpy = poll(lambda: x.XOpenDisplay(None), 20, step=0.2)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def find(self, title):
        found = []

        def walk(w):
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.dpy, w, ctypes.byref(name)) and name.value is not None:
                if name.value == title:
                    found.append(w)
                self.x.XFree(name)
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if self.x.XQueryTree(self.dpy, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                 ctypes.byref(n)):
                kids = [children[i] for i in range(n.value)]
                if children:
                    self.x.XFree(children)
                for k in kids:
                    walk(k)

        walk(self.x.XDefaultRootWindow(self.dpy))
        return found

    def request_close(self, window):
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        if int(rest[1]) == pid:
            out.append((int(entry), stat[stat.find("(") + 1:stat.rfind(")")]))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode(errors="replace")
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] != "Z"


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = f.read().split(b"\0")
    return dict(p.decode(errors="replace").split("=", 1) for p in pairs if b"=" in p)


def daemon_environ(pid, limit=10):
    """The child's environment once exec has given it one: /proc shows an empty
    environment for a moment while the child is still being replaced."""
    env = {}

    def has_port():
        nonlocal env
        try:
            env = environ_of(pid)
        except OSError:
            return False
        return "CORVANED_PORT" in env

    poll(has_port, limit, step=0.05)
    return env


def poll(what, limit, step=0.1):
    end = time.monotonic() + limit
    while True:
        value = what()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class Program:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="corvane-os-window-")
        self.xdg = os.path.join(self.tmp, "data")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        env = dict(os.environ)
        for name in ("CORVANED_API_BASE", "INTERNAL_API_BASE_URL", "STORAGE_DIR", "ZENTHA_PATH", "ONTOLOGY_PATH",
                     "CORVANE_ENV_FILE", "CORVANE_BACKEND_PORT", "PORT"):
            env.pop(name, None)
        env.update(XDG_DATA_HOME=self.xdg, HOME=self.home, NO_AT_BRIDGE="1",
                   CORVANE_BACKEND_DIR=os.path.join(os.environ["CRV_SOURCE_DIR"], "crv"))
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     cwd=self.tmp)
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr), daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self, stream, into):
        for raw in stream:
            with self.cond:
                into.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, prefix, limit):
        end = time.monotonic() + limit
        with self.cond:
            while True:
                for line in self.lines:
                    if line.startswith(prefix):
                        return line[len(prefix):]
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(min(left, 0.5))

    def daemon(self, limit=60):
        kids = poll(lambda: [p for p, name in children_of(self.proc.pid) if name == "corvaned"], limit)
        return kids[0] if kids else None

    def cleanup(self, daemon_pid=None):
        for pid in ([self.proc.pid] if self.proc.poll() is None else []) + ([daemon_pid] if daemon_pid else []):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        for t in self.readers:
            t.join(timeout=5)
        if not any(t.is_alive() for t in self.readers):
            self.proc.stdout.close()
            self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a (virtual) X display")
class WindowSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One connection for the whole class keeps the server from resetting
        # between the tests.
        cls.x = X11()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def start(self, env_name):
        program = Program(os.environ[env_name])
        self.daemon_pid = None
        self.addCleanup(lambda: program.cleanup(self.daemon_pid))
        return program

    def close_and_check(self, program):
        windows = poll(lambda: self.x.find(TITLE), 60)
        self.assertTrue(windows, "no window titled %r; stderr: %s" % (TITLE, program.stderr[-20:]))
        self.assertTrue(alive(self.daemon_pid))
        self.x.request_close(windows[0])
        try:
            code = program.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its window was asked to close")
        self.assertEqual(code, 0, program.stderr[-20:])
        # The close hook stops the local daemon before the window goes.
        self.assertTrue(poll(lambda: not alive(self.daemon_pid), 10), "the local daemon outlived the window")

    def test_page_reaches_the_program_and_the_daemon_then_close_stops_the_daemon(self):
        program = self.start("CORVANE_OS_SMOKE")
        self.daemon_pid = program.daemon()
        self.assertIsNotNone(self.daemon_pid, "no local daemon child; stderr: %s" % program.stderr[-20:])

        # Seeded storage root, handed to the daemon with the bundled ontology.
        storage = os.path.join(program.xdg, BUNDLE_ID, "storage")
        env = daemon_environ(self.daemon_pid)
        self.assertEqual(env.get("STORAGE_DIR"), storage)
        self.assertEqual(env.get("ZENTHA_PATH"), os.path.join(storage, "zentha.jsonl"))
        self.assertTrue(env.get("ONTOLOGY_PATH", "").endswith(os.path.join("resources", "ontology",
                                                                            "base_ontology.json")))
        for sub in ("auth", "api", "config", "artifact", "sessions", "ipc", "fragments/default"):
            self.assertTrue(os.path.isdir(os.path.join(storage, sub)), sub)

        text = program.wait_line("SMOKE-REPORT ", 120)
        self.assertIsNotNone(text, "the page sent no report; stderr: %s" % program.stderr[-20:])
        report = json.loads(text)
        self.assertEqual(report["origin"], "corvane://localhost")
        self.assertEqual(report["greet"], {"value": "Hello, window! You've been greeted from C++!"})
        self.assertEqual(report["unknown"], {"error": "command no_such_command not found"})
        self.assertTrue(report["refused"]["error"].endswith(" not allowed by ACL"), report["refused"])
        # An event emitted by the core's task thread reached the page's listener.
        self.assertEqual(report["event"]["task_id"], "smoke-1")
        self.assertEqual(report["event"]["agent_id"], "smoke")

        snapshot = report["snapshot"]
        port = int(env["CORVANED_PORT"])
        self.assertEqual(snapshot["mode"], "local")
        self.assertEqual(snapshot["api_base"], "http://127.0.0.1:%d" % port)
        self.assertEqual(snapshot["warnings"], [])
        self.assertEqual(report["api_base"], {"value": "http://127.0.0.1:%d/api" % port})
        # The page fetched the daemon from its own origin: CORS let it read the answer.
        self.assertEqual(report["healthz"]["value"]["status"], 200, report["healthz"])
        with urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=10) as r:
            self.assertEqual(r.status, 200)

        self.close_and_check(program)

    def test_the_plain_program_starts_its_daemon_and_stops_it_on_close(self):
        program = self.start("CORVANE_OS")
        self.daemon_pid = program.daemon()
        self.assertIsNotNone(self.daemon_pid, "no local daemon child; stderr: %s" % program.stderr[-20:])
        port = int(daemon_environ(self.daemon_pid)["CORVANED_PORT"])
        ok = poll(lambda: self._healthy(port), 60, step=0.25)
        self.assertTrue(ok, "the local daemon never answered /healthz")
        self.close_and_check(program)

    @staticmethod
    def _healthy(port):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=2) as r:
                return r.status == 200
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main()
