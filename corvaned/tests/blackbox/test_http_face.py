"""The daemon's HTTP face against the real binary and the stand-in backend:
own routes, CORS, the pass-through and the event hub."""
import http.client
import json
import os
import socket
import sys
import threading
import time
import unittest

from harness import BACKEND_DIR, Daemon, SharedDaemon, ready_daemon, wait_until

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402

ALLOWED = "http://localhost:1420"


def header(headers, name):
    values = [v for k, v in headers if k.lower() == name]
    return values[0] if values else None


def header_all(headers, name):
    return [v for k, v in headers if k.lower() == name]


# One daemon for the tests that do not change its environment.
Shared = SharedDaemon(lambda shared: ready_daemon(env={"CORVANED_LOG": "info"}))
tearDownModule = Shared.close


class OwnRoutes(unittest.TestCase):
    def setUp(self):
        self.d = Shared.get()

    def test_healthz_readyz_and_diag(self):
        status, headers, body = self.d.get("/healthz")
        self.assertEqual((status, body), (200, b'{"ok":true,"role":"corvaned"}'))
        self.assertEqual(header(headers, "content-type"), "application/json")
        status, _, body = self.d.get("/readyz")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"ok": True, "role": "corvaned",
                                            "child": {"ok": True, "status": "ready"}, "subscribers": 0})
        self.assertTrue(body.startswith(b'{"ok":true,"role":"corvaned","child":{"ok":true,"status":"ready"}'))
        status, _, body = self.d.get("/_diag/child")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["state"], "ready")

    def test_head_wrong_method_and_unknown_paths(self):
        status, headers, body = self.d.request("HEAD", "/healthz")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(header(headers, "content-length"), "29")
        for path in ("/healthz", "/readyz", "/_diag/child"):
            status, headers, body = self.d.request("POST", path)
            self.assertEqual(status, 405, path)
            self.assertEqual(header(headers, "allow"), "GET,HEAD")
        status, headers, _ = self.d.get("/_internal/events")
        self.assertEqual((status, header(headers, "allow")), (405, "POST"))
        status, headers, body = self.d.get("/nope")
        self.assertEqual((status, body), (404, b""))

    def test_preflight_is_answered_by_the_daemon(self):
        status, headers, body = self.d.request(
            "OPTIONS", "/api/echo", headers={"Origin": ALLOWED, "Access-Control-Request-Method": "POST"})
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(header(headers, "access-control-allow-origin"), ALLOWED)
        self.assertEqual(header(headers, "access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS,HEAD")
        self.assertEqual(header(headers, "access-control-allow-headers"),
                         "accept,authorization,content-type,x-staff-id,x-zentha-store,x-classification-level,"
                         "x-admin-password,if-none-match,x-timezone")
        self.assertEqual(header(headers, "access-control-max-age"), "600")
        self.assertIsNone(header(headers, "access-control-allow-credentials"))
        for origin in ("http://evil.test", "http://localhost:1420/", "HTTP://LOCALHOST:1420"):
            status, headers, _ = self.d.request(
                "OPTIONS", "/healthz", headers={"Origin": origin, "Access-Control-Request-Method": "GET"})
            self.assertEqual(status, 200)
            self.assertIsNone(header(headers, "access-control-allow-origin"), origin)

    def test_internal_events_refusals(self):
        def post(body, content_type="application/json"):
            headers = {"Content-Type": content_type} if content_type else {}
            return self.d.request("POST", "/_internal/events", body=body, headers=headers)
        self.assertEqual(post(b'{"topic":"t","data":1}', None)[0], 415)
        self.assertEqual(post(b'{"topic":')[0], 400)
        self.assertEqual(post(b'{"topic":"t"}')[0], 422)
        big = b'{"topic":"t","data":"' + b"x" * (2 * 1024 * 1024) + b'"}'
        self.assertEqual(post(big[: 2 * 1024 * 1024 + 1])[0], 413)
        status, _, body = post(b'{"topic":"t","data":null}')
        self.assertEqual((status, body), (401, b'{"ok":false}'))
        self.d.wait_for("rejected unauthenticated /_internal/events")


class PassThrough(unittest.TestCase):
    def setUp(self):
        self.d = Shared.get()

    def test_token_once_raw_target_and_repeated_headers(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.d.port, timeout=10)
        conn.putrequest("GET", "/api/echo?a=%20&b", skip_accept_encoding=True)
        for name, value in [("X-Corvane-Service-Token", "forged"), ("X-Dup", "1"), ("Connection", "x-custom"),
                            ("X-Custom", "kept"), ("TE", "trailers"), ("Trailer", "t"), ("X-Dup", "2"),
                            ("Keep-Alive", "timeout=5"), ("Proxy-Authorization", "x"), ("Upgrade", "foo")]:
            conn.putheader(name, value)
        conn.endheaders()
        seen = json.loads(conn.getresponse().read())
        conn.close()
        self.assertEqual(seen["target"], "/api/echo?a=%20&b")
        names = [k.lower() for k, _ in seen["headers"]]
        tokens = [v for k, v in seen["headers"] if k.lower() == "x-corvane-service-token"]
        self.assertEqual(len(tokens), 1)
        self.assertRegex(tokens[0], "^[0-9a-f]{64}$")
        self.assertEqual([v for k, v in seen["headers"] if k.lower() == "x-dup"], ["1", "2"])
        self.assertIn("x-custom", names)
        self.assertIn("trailer", names)
        for hop in ("connection", "te", "keep-alive", "proxy-authorization", "upgrade"):
            self.assertNotIn(hop, names)
        self.assertEqual(names.count("host"), 1)

    def test_backend_answers_are_relayed_less_hop_by_hop(self):
        status, headers, body = self.d.get("/api/status/500", headers={"Origin": ALLOWED})
        self.assertEqual((status, body), (500, b"status 500"))
        self.assertEqual(header_all(headers, "set-cookie"), ["a=1", "b=2"])
        self.assertEqual(header(headers, "x-backend"), "yes")
        self.assertEqual(header_all(headers, "access-control-allow-origin"), [ALLOWED])
        for hop in ("keep-alive", "proxy-authenticate", "trailers", "upgrade"):
            self.assertIsNone(header(headers, hop), hop)
        self.d.wait_for(lambda m: m == "response failed")

    def test_graph_paths_fall_to_the_backend_until_registered(self):
        status, _, body = self.d.get("/api/echo/graph-like")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["target"], "/api/echo/graph-like")

    def test_event_stream_arrives_event_by_event(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.d.port, timeout=20)
        start = time.monotonic()
        conn.request("GET", "/api/sse?count=2&interval_ms=100&hold_ms=3000")
        response = conn.getresponse()
        self.assertEqual(header(response.getheaders(), "content-type"), "text/event-stream")
        first = response.readline()
        first_at = time.monotonic() - start
        response.read()
        end_at = time.monotonic() - start
        conn.close()
        self.assertTrue(first.startswith(b"event: tick"), first)
        self.assertLess(first_at, end_at - 2.0)

    def test_large_bodies_stream_both_ways_in_bounded_memory(self):
        size = 100 * 1024 * 1024
        piece = os.urandom(1024 * 1024)

        def body():
            for _ in range(size // len(piece)):
                yield piece
        conn = http.client.HTTPConnection("127.0.0.1", self.d.port, timeout=120)
        conn.request("POST", "/api/upload", body=body(), headers={"Content-Length": str(size)})
        answer = json.loads(conn.getresponse().read())
        self.assertEqual(answer["bytes"], size)
        conn.request("POST", "/api/upload", body=body(), encode_chunked=True)
        self.assertEqual(json.loads(conn.getresponse().read())["bytes"], size)
        conn.request("GET", "/api/download?bytes=%d" % size)
        response = conn.getresponse()
        total = 0
        while True:
            data = response.read(1024 * 1024)
            if not data:
                break
            total += len(data)
        self.assertEqual(total, size)
        conn.close()
        with open("/proc/%d/status" % self.d.proc.pid) as f:
            hwm_kb = int([line for line in f if line.startswith("VmHWM:")][0].split()[1])
        self.assertLess(hwm_kb, 64 * 1024, "daemon peak RSS %d kB after moving 300 MB" % hwm_kb)


class EventHub(unittest.TestCase):
    def setUp(self):
        self.d = Shared.get()

    def subscribe(self, headers=()):
        status, _, conn = wsproto.connect("127.0.0.1", self.d.port, "/ws/events", headers)
        return status, conn

    def post_via_backend(self, event, token=None):
        path = "/api/events/post" + ("?token=" + token if token else "")
        status, _, body = self.d.request("POST", path, body=json.dumps(event).encode(),
                                         headers={"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_two_subscribers_receive_a_posted_event_exactly(self):
        status1, a = self.subscribe()
        status2, b = self.subscribe()
        self.assertEqual((status1, status2), (101, 101))
        # exactly these two: a subscriber an earlier test closed may still be counted for a moment
        self.assertTrue(wait_until(lambda: json.loads(self.d.get("/readyz")[2]).get("subscribers", 0) == 2, 30))
        answer = self.post_via_backend({"topic": "agent:step", "data": {"z": 1, "a": [1, 2.5, "x"]}})
        self.assertEqual(answer, {"status": 200, "body": '{"ok":true,"delivered":2}'})
        for conn in (a, b):
            opcode, payload = conn.read_message()
            self.assertEqual(opcode, wsproto.TEXT)
            self.assertEqual(payload, b'{"topic":"agent:step","data":{"z":1,"a":[1,2.5,"x"]}}')
            conn.send_close(1000)
            conn.sock.close()

    def test_wrong_token_is_refused(self):
        answer = self.post_via_backend({"topic": "t", "data": 1}, token="0" * 64)
        self.assertEqual(answer, {"status": 401, "body": '{"ok":false}'})

    def test_browser_origins_must_be_allowed(self):
        status, conn = self.subscribe([("Origin", "http://evil.test")])
        self.assertEqual((status, conn), (403, None))
        status, conn = self.subscribe([("Origin", ALLOWED)])
        self.assertEqual(status, 101)
        conn.sock.close()

    def test_client_frames_are_ignored(self):
        status, conn = self.subscribe()
        self.assertEqual(status, 101)
        conn.send(wsproto.TEXT, "hello")
        conn.send(wsproto.PING, "p")
        opcode, payload = conn.read_message()
        self.assertEqual((opcode, payload), (wsproto.PONG, b"p"))
        wait_until(lambda: json.loads(self.d.get("/readyz")[2]).get("subscribers", 0) >= 1, 10)
        self.post_via_backend({"topic": "x:y", "data": None})
        self.assertEqual(conn.read_message(), (wsproto.TEXT, b'{"topic":"x:y","data":null}'))
        conn.sock.close()

    def test_plain_get_is_refused(self):
        status, _, _ = self.d.get("/ws/events")
        self.assertEqual(status, 400)


class Bridge(unittest.TestCase):
    def setUp(self):
        self.d = Shared.get()

    def connect(self, target="/api/ws/echo?x=1", headers=()):
        status, _, conn = wsproto.connect("127.0.0.1", self.d.port, target, headers)
        self.assertEqual(status, 101)
        return conn

    def test_messages_round_trip_and_handshake_carries_the_token(self):
        conn = self.connect(headers=[("X-Corvane-Service-Token", "forged"), ("Cookie", "c=1"),
                                     ("Sec-WebSocket-Protocol", "chat")])
        conn.send(wsproto.TEXT, "héllo")
        self.assertEqual(conn.read_message(), (wsproto.TEXT, "héllo".encode()))
        conn.send(wsproto.BINARY, b"\x00\x01\xff")
        self.assertEqual(conn.read_message(), (wsproto.BINARY, b"\x00\x01\xff"))
        conn.send(wsproto.TEXT, "handshake")
        opcode, payload = conn.read_message()
        seen = json.loads(payload)
        self.assertEqual(seen["path"], "/api/ws/echo?x=1")
        names = [k.lower() for k, _ in seen["headers"]]
        tokens = [v for k, v in seen["headers"] if k.lower() == "x-corvane-service-token"]
        self.assertEqual(len(tokens), 1)
        self.assertNotEqual(tokens[0], "forged")
        self.assertEqual(names.count("sec-websocket-key"), 1)
        self.assertNotIn("sec-websocket-protocol", names)
        self.assertNotIn("sec-websocket-extensions", names)
        self.assertIn("cookie", names)
        conn.send_close(1000, "done")
        opcode, payload = conn.read_message()
        self.assertEqual((opcode, wsproto.parse_close(payload)[0]), (wsproto.CLOSE, 1000))
        conn.sock.close()

    def test_backend_close_code_and_reason_reach_the_client(self):
        conn = self.connect()
        conn.send(wsproto.TEXT, "close:4001:bye")
        opcode, payload = conn.read_message()
        self.assertEqual((opcode, wsproto.parse_close(payload)), (wsproto.CLOSE, (4001, "bye")))
        conn.send_close(4001, "bye")
        conn.sock.close()

    def messages_until(self, conn, text):
        """Every message up to the echo of `text`, which follows whatever the bridge relayed before it."""
        conn.send(wsproto.TEXT, text)
        seen = []
        while True:
            message = conn.read_message()
            if message == (wsproto.TEXT, text.encode()):
                return seen
            seen.append(message)

    def test_pings_pass_both_ways_and_each_gets_one_pong(self):
        conn = self.connect()
        # The backend's ping reaches the client; the daemon's WebSocket layer
        # has answered it already, so the client's pong is not relayed again.
        conn.send(wsproto.TEXT, "ping:from-backend")
        seen = []
        while True:
            message = conn.read_message()
            if message == (wsproto.PING, b"from-backend"):
                break
            seen.append(message)
        conn.send(wsproto.PONG, b"from-backend")
        seen += self.messages_until(conn, "after-backend-ping")
        self.assertEqual(seen, [(wsproto.TEXT, b"pong:from-backend")])
        # The client's ping is answered once, though the backend answers it too.
        conn.send(wsproto.PING, b"from-client")
        self.assertEqual(self.messages_until(conn, "after-client-ping"), [(wsproto.PONG, b"from-client")])
        # A pong that answers no relayed ping still passes.
        conn.send(wsproto.PONG, b"unasked")
        self.assertEqual(self.messages_until(conn, "after-pong"), [(wsproto.TEXT, b"pong:unasked")])
        conn.sock.close()


class BackendDown(unittest.TestCase):
    def test_pass_through_answers_502_and_the_bridge_drops_the_socket(self):
        with Daemon(autostart=False) as d:
            d.child_never_listens()
            d.start()
            d.wait_listening()
            status, headers, body = d.get("/api/anything")
            self.assertEqual(status, 502)
            self.assertEqual(header(headers, "content-type"), "text/plain; charset=utf-8")
            self.assertTrue(body.startswith(b"corvaned proxy error: upstream request failed: "), body)
            d.wait_for("proxy failed")
            failed = d.wait_for("response failed")
            self.assertEqual(failed["span"], {"name": "request", "method": "GET", "uri": "/api/anything",
                                              "version": "HTTP/1.1"})
            status, _, body = d.get("/readyz")
            self.assertEqual(status, 503)
            self.assertEqual(json.loads(body)["reason"], "child_unreachable")
            status, _, conn = wsproto.connect("127.0.0.1", d.port, "/api/ws/echo")
            self.assertEqual(status, 101)
            with self.assertRaises((wsproto.Closed, OSError)):
                conn.read_message()
            line = d.wait_for("ws_proxy: bridge error")
            self.assertTrue(line["fields"]["error"].startswith("failed to connect to Python WebSocket: "))


if __name__ == "__main__":
    unittest.main()
