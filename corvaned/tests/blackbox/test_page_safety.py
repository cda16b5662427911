"""What keeps web pages other than the app's own from using the daemon, against
the real binary and the stand-in backend: the answers it passes through from
the backend cannot run as the daemon's origin when opened as a page, sockets it
bridges refuse foreign origins before the backend hears of them, and while it
listens on loopback it answers only requests addressed to a loopback name, so a
page whose name was pointed at 127.0.0.1 reads nothing."""
import http.client
import json
import os
import socket
import sys
import unittest

import h2raw
from harness import BACKEND_DIR, Daemon, wait_until
from test_hostile_http import read_all

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402

# A one-pixel PNG.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360f8ffff3f0005fe02fea73581e40000000049454e44ae426082")
FILES = {
    "page.html": b"<!doctype html><p id=p>hello</p><script>document.title='ran'</script>",
    "drawing.svg": b'<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><script>1</script>'
                   b'<rect width="4" height="4"/></svg>',
    "paper.pdf": b"%PDF-1.4\n%%EOF\n",
    "pixel.png": PNG,
    "table.json": b'{"a":1}',
}

_daemon = None


def daemon():
    """One daemon for the module, serving FILES as store "default"'s artifacts."""
    global _daemon
    if _daemon is None:
        d = Daemon(autostart=False)
        root = os.path.join(d.tmp, "artifacts")
        os.makedirs(os.path.join(root, "default"))
        for name, data in FILES.items():
            with open(os.path.join(root, "default", name), "wb") as f:
                f.write(data)
        d.env.update({"CRV_STANDIN_ARTIFACTS": root, "CORVANED_LOG": "info"})
        d.start()
        d.wait_for("python child reported ready", timeout=60)
        _daemon = d
    return _daemon


def tearDownModule():
    if _daemon is not None:
        _daemon.close()


def values(headers, name):
    return [v for k, v in headers if k.lower() == name]


def backend_calls(d, path):
    status, _, body = d.get("/api/_test/calls?path=" + path)
    assert status == 200, status
    return json.loads(body)["calls"]


def reset_backend(d):
    status, _, _ = d.request("POST", "/api/_test/reset")
    assert status == 200, status


def exchange(port, method, path, host, headers=()):
    """One request with `host` as its Host line (None: no Host line); returns (status, body), no body after a 101."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not None:
            conn.putheader("Host", host)
        for name, value in headers:
            conn.putheader(name, value)
        conn.endheaders()
        response = conn.getresponse()
        return response.status, (b"" if response.status == 101 else response.read())
    finally:
        conn.close()


class PassThroughAnswers(unittest.TestCase):
    def setUp(self):
        self.d = daemon()
        reset_backend(self.d)

    def assert_confined(self, headers, what):
        self.assertEqual(values(headers, "content-security-policy"), ["sandbox"], what)
        # the stand-in sends nosniff itself for artifacts: still one value
        self.assertEqual(values(headers, "x-content-type-options"), ["nosniff"], what)

    def test_every_answer_from_the_backend_is_sandboxed_and_unsniffed(self):
        cases = [
            # (method, path, status, content type the backend gave)
            ("GET", "/api/artifact/table.json?store=default", 200, "application/json"),
            ("GET", "/api/artifact/page.html?store=default", 200, "text/html; charset=utf-8"),
            ("GET", "/api/artifact/drawing.svg?store=default", 200, "image/svg+xml"),
            ("GET", "/api/artifact/paper.pdf?store=default", 200, "application/pdf"),
            ("GET", "/api/artifact/pixel.png?store=default", 200, "image/png"),
            ("HEAD", "/api/artifact/page.html?store=default", 200, "text/html; charset=utf-8"),
            ("GET", "/api/artifact/gone.html?store=default", 404, "application/json"),
            ("POST", "/api/echo/x", 200, "application/json"),
        ]
        for method, path, status, content_type in cases:
            with self.subTest(method=method, path=path):
                got, headers, body = self.d.request(method, path)
                self.assertEqual(got, status)
                self.assertEqual(values(headers, "content-type"), [content_type])
                self.assert_confined(headers, path)
                if method == "GET" and status == 200:
                    self.assertEqual(body, FILES[path.split("/")[-1].split("?")[0]])

    def test_a_policy_of_the_backend_stays_beside_the_sandbox(self):
        status, _, _ = self.d.request("POST", "/api/_test/script", body=json.dumps({
            "path": "/api/own-policy", "status": 200, "body": "<p>x</p>",
            "headers": {"Content-Security-Policy": "default-src 'none'", "X-Content-Type-Options": "nosniff"},
        }).encode(), headers={"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        status, headers, _ = self.d.get("/api/own-policy")
        self.assertEqual(status, 200)
        self.assertEqual(sorted(values(headers, "content-security-policy")), ["default-src 'none'", "sandbox"])
        self.assertEqual(values(headers, "x-content-type-options"), ["nosniff"])

    def test_over_http2_too(self):
        conn = h2raw.Conn(self.d.port)
        try:
            sid = conn.request([(":method", "GET"), (":scheme", "http"),
                                (":path", "/api/artifact/page.html?store=default"), (":authority", "127.0.0.1")])
            kind, status, headers, body = conn.answer(sid, timeout=30)
        finally:
            conn.close()
        self.assertEqual((kind, status, body), ("headers", 200, FILES["page.html"]))
        self.assert_confined(headers, "HTTP/2")

    def test_own_routes_are_left_alone(self):
        status, headers, _ = self.d.get("/api/graph/instance_types")
        self.assertEqual(status, 200)
        self.assertEqual(values(headers, "content-security-policy"), [])


class BridgedSocketOrigins(unittest.TestCase):
    """The origin rule of /ws/events holds for every socket the daemon bridges."""

    def setUp(self):
        self.d = daemon()

    def test_only_allowed_origins_or_none_reach_the_backend(self):
        cases = [
            # (Origin header or None, expected handshake status)
            (None, 101),
            ("corvane://localhost", 101),
            ("https://corvane.localhost", 101),
            ("http://localhost:1420", 101),
            ("http://127.0.0.1:1420", 101),
            ("http://evil.example", 403),
            ("http://127.0.0.1:1420/", 403),
            ("HTTP://LOCALHOST:1420", 403),
            ("null", 403),
        ]
        for origin, expected in cases:
            with self.subTest(origin=origin):
                reset_backend(self.d)
                headers = [] if origin is None else [("Origin", origin)]
                status, _, conn = wsproto.connect("127.0.0.1", self.d.port, "/api/ws/echo", headers, timeout=30)
                self.assertEqual(status, expected)
                if expected == 101:
                    conn.send(wsproto.TEXT, "handshake")
                    opcode, payload = conn.read_message()
                    seen = [v for k, v in json.loads(payload)["headers"] if k.lower() == "origin"]
                    self.assertEqual(seen, [] if origin is None else [origin])
                    conn.send_close(1000)
                    conn.sock.close()
                    self.assertEqual(len(backend_calls(self.d, "/api/ws/echo")), 1)
                else:
                    self.assertIsNone(conn)
                    self.assertEqual(backend_calls(self.d, "/api/ws/echo"), [])


def refused(test, status, body, what):
    test.assertEqual(status, 421, what)
    test.assertIn("detail", json.loads(body), what)


class HostRule(unittest.TestCase):
    """DNS rebinding: while bound to loopback, a foreign Host gets 421 on every route."""

    def setUp(self):
        self.d = daemon()
        reset_backend(self.d)

    WS = [("Upgrade", "websocket"), ("Connection", "Upgrade"), ("Sec-WebSocket-Version", "13"),
          ("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==")]
    # One request per kind of route: (name, method, path, headers).
    ROUTES = [
        ("own route", "GET", "/healthz", []),
        ("graph route", "GET", "/api/graph/instance_types", []),
        ("pass-through", "GET", "/api/echo/rebound", []),
        ("preflight", "OPTIONS", "/api/echo/rebound",
         [("Origin", "http://localhost:1420"), ("Access-Control-Request-Method", "GET")]),
        ("event socket", "GET", "/ws/events", WS),
        ("bridged socket", "GET", "/api/ws/echo", WS),
    ]

    def test_foreign_hosts_are_refused_and_nothing_is_forwarded(self):
        port = self.d.port
        hosts = ["evil.example", "evil.example:%d" % port, "localhost.evil.example:%d" % port,
                 "127.0.0.1.evil.example", "evil.example:", "[::2]:%d" % port, "0.0.0.0:%d" % port,
                 "10.0.0.1:%d" % port, "127.1:%d" % port]
        for host in hosts:
            for route, method, path, headers in self.ROUTES:
                with self.subTest(host=host, route=route):
                    status, body = exchange(port, method, path, host, headers)
                    refused(self, status, body, "%s %s" % (host, route))
        self.assertEqual(backend_calls(self.d, "/api/echo/rebound"), [])
        self.assertEqual(backend_calls(self.d, "/api/ws/echo"), [])

    def test_an_empty_missing_or_malformed_host_is_refused(self):
        # The framing checks refuse these first, as malformed (400).
        for host in ("", None, "localhost:x", "[::1%%lo]:%d" % self.d.port):
            for route, method, path, headers in self.ROUTES:
                with self.subTest(host=host, route=route):
                    status, _ = exchange(self.d.port, method, path, host, headers)
                    self.assertIn(status, (400, 421))
        self.assertEqual(backend_calls(self.d, "/api/echo/rebound"), [])
        self.assertEqual(backend_calls(self.d, "/api/ws/echo"), [])

    def test_loopback_names_pass(self):
        port = self.d.port
        hosts = ["127.0.0.1:%d" % port, "localhost:%d" % port, "[::1]:%d" % port, "127.0.0.1", "localhost",
                 "LocalHost:%d" % port, "127.0.0.2:%d" % port, "[::ffff:127.0.0.1]:%d" % port]
        for host in hosts:
            for route, method, path, headers in self.ROUTES:
                with self.subTest(host=host, route=route):
                    status, _ = exchange(port, method, path, host, headers)
                    self.assertEqual(status, 101 if "socket" in route else 200)
        self.assertEqual(len(backend_calls(self.d, "/api/echo/rebound")), len(hosts))

    def test_http2_authority_follows_the_same_rule(self):
        conn = h2raw.Conn(self.d.port)
        try:
            for authority, expected in (("evil.example:%d" % self.d.port, 421), ("127.0.0.1:%d" % self.d.port, 200),
                                        ("localhost", 200), ("evil.example", 421)):
                with self.subTest(authority=authority):
                    sid = conn.request([(":method", "GET"), (":scheme", "http"), (":path", "/api/echo/rebound"),
                                        (":authority", authority)])
                    kind, status, _, body = conn.answer(sid, timeout=30)
                    self.assertEqual((kind, status), ("headers", expected))
                    if expected == 421:
                        self.assertIn("detail", json.loads(body))
        finally:
            conn.close()
        self.assertEqual(len(backend_calls(self.d, "/api/echo/rebound")), 2)


def address_beyond_loopback():
    """An address of this machine that is not loopback, if it has one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # no packet is sent: this only picks the route
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") or address == "0.0.0.0" else address


class BoundBeyondLoopback(unittest.TestCase):
    def test_any_host_is_answered(self):
        address = address_beyond_loopback()
        if address is None:
            self.skipTest("this machine has no address beyond loopback")
        with Daemon(env={"CORVANED_BIND": address}) as d:
            def answer():
                try:
                    with socket.create_connection((address, d.port), timeout=5) as sock:
                        sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: evil.example:%d\r\nConnection: close\r\n\r\n"
                                     % d.port)
                        return read_all(sock, 10)
                except OSError:
                    return None
            data = wait_until(answer, 30)
            self.assertTrue(data and data.startswith(b"HTTP/1.1 200"), data)


if __name__ == "__main__":
    unittest.main()
