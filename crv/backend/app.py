"""The stand-in backend's HTTP server and route table.

Routes live in backend/routes/*.py; each module exposes
ROUTES = [(method, path_regex, handler)] and is loaded at start (see routes/README.md).
"""
import importlib
import json
import os
import pkgutil
import re
import sys
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from backend import standin, testkit

REASONS = BaseHTTPRequestHandler.responses


class HTTPError(Exception):
    """Raised by a handler (or a helper it calls) to answer with `status` and `body` at once."""

    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def _encode(body):
    """Turns a handler's body (bytes, str, dict/list for JSON, None) into bytes and a content type."""
    if body is None:
        return b"", None
    if isinstance(body, (bytes, bytearray, memoryview)):
        return bytes(body), "application/octet-stream"
    if isinstance(body, str):
        return body.encode("utf-8"), "text/plain; charset=utf-8"
    return json.dumps(body, separators=(",", ":")).encode("utf-8"), "application/json"


class Stream:
    """A chunked response being written; also speaks server-sent events."""

    def __init__(self, request):
        self._request = request
        self._open = True

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not data or not self._open:
            return
        wfile = self._request.raw.wfile
        wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        wfile.flush()

    def event(self, data, event=None, id=None):
        """Writes one server-sent event; dicts and lists are sent as JSON."""
        if not isinstance(data, str):
            data = json.dumps(data, separators=(",", ":"))
        lines = []
        if id is not None:
            lines.append("id: %s" % id)
        if event is not None:
            lines.append("event: %s" % event)
        lines.extend("data: %s" % line for line in data.split("\n"))
        self.write("\n".join(lines) + "\n\n")

    def end(self):
        if self._open:
            self._open = False
            self._request.raw.wfile.write(b"0\r\n\r\n")
            self._request.raw.wfile.flush()


class Request:
    """What a route handler gets: the request, and the ways to answer it."""

    def __init__(self, raw, match):
        self.raw = raw  # the BaseHTTPRequestHandler: raw.rfile / raw.wfile / raw.connection
        self.method = raw.command
        split = urlsplit(raw.path)
        self.target = raw.path
        self.path = split.path
        self.query = split.query
        self.params = parse_qs(split.query, keep_blank_values=True)
        self.headers = raw.headers  # case-insensitive .get(name)
        self.match = match
        self.responded = False
        self._body = None
        self._body_started = False

    # -- request body ---------------------------------------------------
    def iter_body(self, size=65536):
        """Yields the body in pieces as it arrives (Content-Length or chunked)."""
        if self._body is not None:
            # read up front (for the test call log): hand it out once
            self._body_started = True
            if self._body:
                yield self._body
            return
        self._body_started = True
        rfile = self.raw.rfile
        # A body that ends before its framing does was cut short: never a whole one.
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            while True:
                line = rfile.readline()
                if not line:
                    raise ConnectionResetError("request body cut short")
                length = int(line.split(b";")[0].strip() or b"0", 16)
                if length == 0:
                    while True:
                        line = rfile.readline()
                        if not line:
                            raise ConnectionResetError("request body cut short")
                        if line in (b"\r\n", b"\n"):
                            return
                data = rfile.read(length)
                if len(data) < length or not rfile.readline():
                    raise ConnectionResetError("request body cut short")
                yield data
        left = int(self.headers.get("Content-Length") or 0)
        while left > 0:
            data = rfile.read(min(size, left))
            if not data:
                raise ConnectionResetError("request body cut short")
            left -= len(data)
            yield data

    @property
    def body(self):
        if self._body is None:
            self._body = b"".join(self.iter_body()) if not self._body_started else b""
        return self._body

    def json(self):
        return json.loads(self.body or b"null")

    # -- answers --------------------------------------------------------
    def respond(self, status, body=None, headers=None, content_type=None):
        data, default_type = _encode(body)
        raw = self.raw
        raw.send_response_only(status, REASONS.get(status, ("",))[0])
        names = {k.lower() for k, _ in (headers or [])}
        if "content-type" not in names and (content_type or default_type):
            raw.send_header("Content-Type", content_type or default_type)
        for name, value in headers or []:
            raw.send_header(name, value)
        if "content-length" not in names:
            raw.send_header("Content-Length", str(len(data)))
        raw.end_headers()
        if self.method != "HEAD":
            raw.wfile.write(data)
        raw.wfile.flush()
        self.responded = True

    def start_stream(self, status=200, headers=None, content_type="application/octet-stream"):
        """Starts a chunked answer; write pieces with .write() and finish with .end()."""
        raw = self.raw
        raw.send_response_only(status, REASONS.get(status, ("",))[0])
        names = {k.lower() for k, _ in (headers or [])}
        if "content-type" not in names:
            raw.send_header("Content-Type", content_type)
        for name, value in headers or []:
            raw.send_header(name, value)
        raw.send_header("Transfer-Encoding", "chunked")
        raw.end_headers()
        raw.wfile.flush()
        self.responded = True
        return Stream(self)

    def start_sse(self, status=200, headers=None):
        return self.start_stream(status, [("Cache-Control", "no-cache")] + list(headers or []),
                                 content_type="text/event-stream")


def log_request(method, target):
    """CRV_STANDIN_REQUEST_LOG=<file>: one JSON line {method, target} per request, before it is routed."""
    path = os.environ.get("CRV_STANDIN_REQUEST_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps({"method": method, "target": target}) + "\n")


class App:
    def __init__(self):
        self.routes = []

    def add(self, method, pattern, handler):
        self.routes.append((method.upper(), re.compile(pattern), handler))

    def load_routes(self, package="backend.routes"):
        pkg = importlib.import_module(package)
        for info in sorted(pkgutil.iter_modules(pkg.__path__), key=lambda m: m.name):
            if info.name.startswith("_"):
                continue
            module = importlib.import_module("%s.%s" % (package, info.name))
            # routes that let any caller read the service token or post live events exist only for tests
            if getattr(module, "TEST_ONLY", False) and not standin.test_routes_enabled():
                continue
            for method, pattern, handler in getattr(module, "ROUTES", []):
                self.add(method, pattern, handler)

    def dispatch(self, raw):
        log_request(raw.command, raw.path)
        path = urlsplit(raw.path).path
        if testkit.ENABLED and not path.startswith(testkit.CONTROL_PREFIX):
            probe = Request(raw, None)
            if testkit.record_and_script(probe):
                self._finish(probe)
                return
            # the handler below reads the body the log already took
            prefetched = probe._body
        else:
            prefetched = None
        allowed = []
        for method, pattern, handler in self.routes:
            match = pattern.fullmatch(path)
            if not match:
                continue
            if method not in ("*", raw.command) and not (method == "GET" and raw.command == "HEAD"):
                allowed.append(method)
                continue
            request = Request(raw, match)
            request._body = prefetched
            self._run(request, handler)
            return
        request = Request(raw, None)
        request._body = prefetched
        if allowed:
            request.respond(405, {"detail": "Method Not Allowed"}, [("Allow", ", ".join(sorted(set(allowed))))])
        else:
            request.respond(404, {"detail": "Not Found"})
        self._finish(request)

    def _run(self, request, handler):
        try:
            result = handler(request)
            if not request.responded:
                if result is None:
                    request.respond(204)
                else:
                    status, body, *rest = result
                    request.respond(status, body, rest[0] if rest else None)
        except HTTPError as err:
            if not request.responded:
                request.respond(err.status, err.body)
        except (BrokenPipeError, ConnectionResetError):
            request.raw.close_connection = True
            return
        except Exception:  # a stand-in keeps serving; the trace goes to the daemon's log
            traceback.print_exc(file=sys.stderr)
            if not request.responded:
                request.respond(500, {"detail": "internal error"})
            else:
                request.raw.close_connection = True
        self._finish(request)

    @staticmethod
    def _finish(request):
        # an unread request body would be taken for the next request on this connection
        if not request._body_started:
            try:
                for _ in request.iter_body():
                    pass
            except Exception:
                request.raw.close_connection = True


def make_handler(app):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "corvane-standin"

        def _dispatch(self):
            app.dispatch(self)

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _dispatch

        def log_message(self, format, *args):  # keep the daemon's log free of access lines
            pass

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(host, port, app):
    server = Server((host, port), make_handler(app))
    return server
