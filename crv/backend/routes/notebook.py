"""The Lab kernel: Python code run for a signed-in user in a child process
(backend/notebook_kernel.py) that keeps that user's namespace between cells.

POST /api/apps/notebook/execute {code, cell_id}  -> {stdout, stderr, result, error}
POST /api/apps/notebook/reset                    -> {ok: true}; the next cell starts afresh
GET  /api/apps/notebook/health                   -> {kernel_alive}
POST /api/apps/notebook/completions {prefix}     -> {completions: [names]}

Every route wants a valid bearer token (as /api/auth/me), and the POSTs
Content-Type application/json: every request reaches the stand-in from the
daemon's loopback address, so only the token tells who asks, and a cross-site
form cannot send JSON. Otherwise 401 or 415, and nothing runs.

One kernel per user (the token's subject), started on first use with an
environment of its own (never the backend's secrets), in an empty scratch
directory. A cell that runs past CRV_STANDIN_NOTEBOOK_TIMEOUT_MS (default
60000) has its kernel killed and answers an error; the next cell gets a new
kernel. stdout and stderr are kept up to 100,000 characters each, then cut
with a note. `store.scan(object_key, instance_id, of_branch, value_str)` in a
cell reads the instances of the request's store (X-Zentha-Store) that the
user's clearance shows.
"""
import atexit
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from backend import validate
from backend.app import HTTPError
from backend.routes.auth import require_staff
from backend.routes.instances import Context, _guard

KERNEL_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "notebook_kernel.py")
DEFAULT_TIMEOUT_MS = 60000
START_TIMEOUT_S = 30.0


def timeout_s():
    try:
        ms = int(os.environ.get("CRV_STANDIN_NOTEBOOK_TIMEOUT_MS") or DEFAULT_TIMEOUT_MS)
    except ValueError:
        ms = DEFAULT_TIMEOUT_MS
    return max(ms, 100) / 1000.0


class KernelGone(Exception):
    pass


class Kernel:
    """One child process and the two pipes it answers on."""

    def __init__(self):
        self.scratch = tempfile.mkdtemp(prefix="crv-notebook-")
        req_r, self._req_w = os.pipe()
        self._ans_r, ans_w = os.pipe()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.scratch,
               "LANG": "C.UTF-8", "PYTHONIOENCODING": "utf-8"}
        try:
            self.proc = subprocess.Popen(
                [sys.executable, "-I", KERNEL_SCRIPT, str(req_r), str(ans_w)], pass_fds=(req_r, ans_w),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                cwd=self.scratch, env=env, start_new_session=True)
        except OSError:
            for fd in (self._req_w, self._ans_r):
                os.close(fd)
            shutil.rmtree(self.scratch, ignore_errors=True)
            raise
        finally:
            os.close(req_r)
            os.close(ans_w)
        self._pending = b""

    def alive(self):
        return self.proc.poll() is None

    def ask(self, request, limit_s):
        """The kernel's answer to one request; KernelGone when it ends first, TimeoutError after `limit_s`."""
        data = json.dumps(request).encode("utf-8") + b"\n"
        try:
            view = memoryview(data)
            while view:
                written = os.write(self._req_w, view)
                view = view[written:]
        except OSError:
            raise KernelGone()
        deadline = time.monotonic() + limit_s
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError()
            ready, _, _ = select.select([self._ans_r], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._ans_r, 1 << 16)
            if not chunk:
                raise KernelGone()
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        try:
            return json.loads(line)
        except ValueError:
            raise KernelGone()

    def kill(self):
        """Ends the process group; a request waiting on the kernel then sees it gone."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proc.wait()

    def close(self):
        """Frees the pipes and the scratch directory; only by whoever holds the seat's turn."""
        self.kill()
        if self._req_w is None:
            return
        for fd in (self._req_w, self._ans_r):
            os.close(fd)
        self._req_w = self._ans_r = None
        shutil.rmtree(self.scratch, ignore_errors=True)


class Seat:
    """A user's kernel slot. `busy` is the turn: one request talks to the kernel at a time, and
    only the holder closes a kernel's pipes; a reset kills the kernel without waiting its turn."""

    def __init__(self):
        self.busy = threading.Lock()
        self.guard = threading.Lock()  # guards `kernel`
        self.kernel = None

    def current(self):
        """The live kernel, started when there is none (call with the turn held)."""
        with self.guard:
            old = self.kernel
            if old is not None and old.alive():
                return old
            self.kernel = None
        if old is not None:
            old.close()
        kernel = Kernel()
        with self.guard:
            self.kernel = kernel
        return kernel

    def peek(self):
        with self.guard:
            return self.kernel

    def drop(self, kernel):
        """Closes `kernel` (call with the turn held), forgetting it when it is still the current one."""
        with self.guard:
            if self.kernel is kernel:
                self.kernel = None
        kernel.close()

    def reset(self):
        with self.guard:
            kernel, self.kernel = self.kernel, None
        if kernel is None:
            return
        kernel.kill()
        if self.busy.acquire(blocking=False):
            try:
                kernel.close()
            finally:
                self.busy.release()
        # else the request holding the turn sees the kernel gone and closes it


_SEATS = {}
_SEATS_LOCK = threading.Lock()


def seat(user):
    with _SEATS_LOCK:
        return _SEATS.setdefault(user, Seat())


@atexit.register
def _stop_all():
    for s in list(_SEATS.values()):
        kernel = s.peek()
        if kernel is not None:
            kernel.kill()


def _require_json(request):
    kind = (request.headers.get("Content-Type") or "").split(";")[0].strip().lower()
    if kind != "application/json":
        raise HTTPError(415, {"detail": "Content-Type must be application/json"})


def _snapshot(request):
    ctx = Context(request)
    return [{"instance_type": r.instance_type, "instance_id": r.instance_id, "object_key": r.object_key,
             "leaves": [[p, l["ofBranch"], list(l["values"])] for p, l in r.leaves.items()]}
            for r in ctx.live()]


def _failure(text):
    return {"stdout": "", "stderr": "", "result": None, "error": text}


@_guard
def execute(request):
    user = require_staff(request)
    _require_json(request)
    body = validate.json_body(request, required=("code",), types={"code": (str, "string")})
    instances = _snapshot(request)
    s = seat(user)
    limit = timeout_s()
    with s.busy:
        try:
            kernel = s.current()
        except OSError as err:
            return 200, _failure("Kernel could not start: %s" % err)
        try:
            answer = kernel.ask({"op": "execute", "code": body["code"], "instances": instances}, limit)
        except TimeoutError:
            s.drop(kernel)
            return 200, _failure("Execution timed out after %g s; the kernel was restarted and its variables "
                                 "are gone" % limit)
        except KernelGone:
            s.drop(kernel)
            return 200, _failure("The kernel stopped during execution; its variables are gone")
    return 200, {k: answer.get(k) for k in ("stdout", "stderr", "result", "error")}


def reset(request):
    user = require_staff(request)
    # a reset stops a running cell too: it does not wait for the cell's turn
    seat(user).reset()
    return 200, {"ok": True}


def health(request):
    user = require_staff(request)
    s = seat(user)
    if not s.busy.acquire(blocking=False):
        kernel = s.peek()
        return 200, {"kernel_alive": kernel is not None and kernel.alive()}
    kernel = None
    try:
        kernel = s.current()
        kernel.ask({"op": "ping"}, START_TIMEOUT_S)
        return 200, {"kernel_alive": True}
    except (OSError, TimeoutError, KernelGone):
        if kernel is not None:
            s.drop(kernel)
        return 200, {"kernel_alive": False}
    finally:
        s.busy.release()


def completions(request):
    user = require_staff(request)
    _require_json(request)
    body = validate.json_body(request, required=("prefix",), types={"prefix": (str, "string")})
    s = seat(user)
    if not s.busy.acquire(blocking=False):
        return 200, {"completions": []}
    kernel = None
    try:
        kernel = s.current()
        answer = kernel.ask({"op": "complete", "prefix": body["prefix"]}, START_TIMEOUT_S)
        return 200, {"completions": list(answer.get("completions") or [])}
    except (OSError, TimeoutError, KernelGone):
        if kernel is not None:
            s.drop(kernel)
        return 200, {"completions": []}
    finally:
        s.busy.release()


ROUTES = [
    ("POST", r"/api/apps/notebook/execute", execute),
    ("POST", r"/api/apps/notebook/reset", reset),
    ("GET", r"/api/apps/notebook/health", health),
    ("POST", r"/api/apps/notebook/completions", completions),
]
