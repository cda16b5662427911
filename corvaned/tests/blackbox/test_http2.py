"""Cleartext HTTP/2 with prior knowledge (curl --http2-prior-knowledge)
against the real daemon and the stand-in backend: every answer matches the
HTTP/1.1 answer to the same request in status, key headers and body."""
import hashlib
import json
import os
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from test_graph_api import SMALL, GraphDaemon, write_files

ALLOWED = "http://localhost:1420"
KEY_HEADERS = ("content-type", "content-length", "allow", "access-control-allow-origin",
               "access-control-allow-methods", "access-control-allow-headers", "access-control-max-age",
               "access-control-expose-headers", "vary", "set-cookie", "x-backend")
HOP_BY_HOP = ("connection", "keep-alive", "proxy-authenticate", "trailers", "upgrade", "transfer-encoding")


def parse_head(raw):
    """The last header block of a curl -D dump: (version, status, [(name, value)])."""
    blocks = [b for b in raw.decode("latin-1").split("\r\n\r\n") if b.strip()]
    lines = blocks[-1].split("\r\n")
    version, status = lines[0].split(" ")[:2]
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return version, int(status), headers


def values(headers, name):
    return [v for k, v in headers if k.lower() == name]


class H2Daemon:
    def __init__(self, daemon):
        self.d = daemon
        self.tmp = tempfile.mkdtemp(prefix="h2-", dir=daemon.tmp)

    def curl(self, method, path, body=None, headers=None, http2=True, timeout=60):
        head_file = os.path.join(self.tmp, "head")
        body_file = os.path.join(self.tmp, "body")
        args = ["curl", "-sS", "--max-time", str(timeout), "-D", head_file, "-o", body_file,
                "--http2-prior-knowledge" if http2 else "--http1.1"]
        if method == "HEAD":
            args.append("-I")
        else:
            args += ["-X", method]
        for name, value in (headers or {}).items():
            args += ["-H", "%s: %s" % (name, value)]
        if body is not None:
            data_file = os.path.join(self.tmp, "data")
            with open(data_file, "wb") as f:
                f.write(body)
            args += ["--data-binary", "@" + data_file]
        args.append(self.d.url(path))
        subprocess.run(args, check=True, timeout=timeout + 30)
        with open(head_file, "rb") as f:
            version, status, hdrs = parse_head(f.read())
        data = b""
        # With -I curl writes the head where the body would go.
        if os.path.exists(body_file) and method != "HEAD":
            with open(body_file, "rb") as f:
                data = f.read()
            os.unlink(body_file)
        return version, status, hdrs, data


class Http2(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = GraphDaemon(env={"CORVANED_LOG": "info"})
        write_files(cls.d.storage_dir, [{"path": "fragments/default/part-0.parquet", "rows": SMALL}])
        cls.d.start()
        cls.d.wait_listening(60)
        cls.token = cls.d.service_token()
        cls.c = H2Daemon(cls.d)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def both(self, method, path, body=None, headers=None):
        """The HTTP/2 and the HTTP/1.1 answers; the first really came over HTTP/2."""
        h2 = self.c.curl(method, path, body, headers, http2=True)
        h1 = self.c.curl(method, path, body, headers, http2=False)
        self.assertEqual(h2[0], "HTTP/2", path)
        self.assertEqual(h1[0], "HTTP/1.1", path)
        return h2[1:], h1[1:]

    def assert_same(self, method, path, body=None, headers=None, compare_body=True):
        (s2, hd2, b2), (s1, hd1, b1) = self.both(method, path, body, headers)
        self.assertEqual(s2, s1, (method, path))
        for name in KEY_HEADERS:
            self.assertEqual(values(hd2, name), values(hd1, name), (method, path, name))
        for name in HOP_BY_HOP:
            self.assertEqual(values(hd2, name), [], (method, path, name))
        self.assertEqual(len(values(hd2, "date")), 1)
        if compare_body:
            self.assertEqual(b2, b1, (method, path))
        return s2, hd2, b2

    def test_own_routes_errors_and_preflight(self):
        cases = [
            ("GET", "/healthz", None, {}, 200),
            ("HEAD", "/healthz", None, {}, 200),
            ("GET", "/_diag/child", None, {}, 200),
            ("POST", "/healthz", None, {}, 405),
            ("GET", "/_internal/events", None, {}, 405),
            ("GET", "/nope", None, {}, 404),
            ("GET", "/healthz", None, {"Origin": ALLOWED}, 200),
            ("OPTIONS", "/api/echo", None, {"Origin": ALLOWED, "Access-Control-Request-Method": "POST"}, 200),
            ("OPTIONS", "/healthz", None, {"Origin": "http://evil.test", "Access-Control-Request-Method": "GET"}, 200),
            ("POST", "/_internal/events", b'{"topic":', {"Content-Type": "application/json"}, 400),
            ("GET", "/ws/events", None, {}, 400),
        ]
        for method, path, body, headers, want in cases:
            with self.subTest(method=method, path=path, headers=headers):
                status, hdrs, data = self.assert_same(method, path, body, headers)
                self.assertEqual(status, want)
        _, _, data = self.assert_same("GET", "/healthz")
        self.assertEqual(data, b'{"ok":true,"role":"corvaned"}')
        status, hdrs, data = self.assert_same("HEAD", "/healthz")
        self.assertEqual((data, values(hdrs, "content-length")), (b"", ["29"]))
        _, hdrs, _ = self.assert_same("OPTIONS", "/api/echo", None,
                                      {"Origin": ALLOWED, "Access-Control-Request-Method": "POST"})
        self.assertEqual(values(hdrs, "access-control-allow-origin"), [ALLOWED])
        self.assertEqual(values(hdrs, "access-control-max-age"), ["600"])

    def test_readyz(self):
        (s2, _, b2), (s1, _, b1) = self.both("GET", "/readyz")
        self.assertEqual((s2, s1), (200, 200))
        self.assertEqual(json.loads(b2), json.loads(b1))

    def test_graph_route(self):
        for method, path in [("GET", "/api/graph/stats?store_id=default"),
                             ("POST", "/api/graph/load"),
                             ("GET", "/api/graph/stats?store_id=%20%20bad/..")]:
            with self.subTest(path=path):
                self.assert_same(method, path)
        _, _, data = self.assert_same("GET", "/api/graph/stats?store_id=default")
        self.assertEqual(json.loads(data)["node_count"], 4)

    def test_pass_through(self):
        status, hdrs, data = self.assert_same("GET", "/api/status/201")
        self.assertEqual((status, data), (201, b"status 201"))
        self.assertEqual(values(hdrs, "set-cookie"), ["a=1", "b=2"])
        self.assertEqual(values(hdrs, "x-backend"), ["yes"])

        body = os.urandom(3 * 1024 * 1024 + 17)
        headers = {"X-Corvane-Service-Token": "forged", "X-Repeat": "one", "Content-Type": "application/x-test"}
        version, status, hdrs, data = self.c.curl("POST", "/api/echo?a=1&b=%20x", body, headers)
        self.assertEqual((version, status), ("HTTP/2", 200))
        seen = json.loads(data)
        self.assertEqual((seen["method"], seen["target"]), ("POST", "/api/echo?a=1&b=%20x"))
        self.assertEqual((seen["body_bytes"], seen["body_sha256"]), (len(body), hashlib.sha256(body).hexdigest()))
        tokens = [v for k, v in seen["headers"] if k.lower() == "x-corvane-service-token"]
        self.assertEqual(tokens, [self.token])
        self.assertEqual([v for k, v in seen["headers"] if k.lower() == "content-type"], ["application/x-test"])

    def test_downloads_and_uploads_stream_whole(self):
        for query in ("bytes=5000000", "bytes=5000000&length=1", "bytes=0"):
            with self.subTest(query=query):
                version, status, hdrs, data = self.c.curl("GET", "/api/download?" + query)
                self.assertEqual((version, status), ("HTTP/2", 200))
                want = (bytes(range(256)) * 256 * 80)[:int(query.split("&")[0].split("=")[1])]
                self.assertEqual(hashlib.sha256(data).hexdigest(), hashlib.sha256(want).hexdigest())
        body = os.urandom(8 * 1024 * 1024)
        version, status, _, data = self.c.curl("POST", "/api/upload", body)
        self.assertEqual((version, status), ("HTTP/2", 200))
        self.assertEqual(json.loads(data), {"bytes": len(body), "sha256": hashlib.sha256(body).hexdigest()})
        # An own route that reads no body still answers, and the connection
        # is not left stalled on the unread upload.
        version, status, _, _ = self.c.curl("POST", "/healthz", body)
        self.assertEqual((version, status), ("HTTP/2", 405))

    def test_event_stream_arrives_event_by_event(self):
        proc = subprocess.Popen(["curl", "-sS", "-N", "--http2-prior-knowledge", "--max-time", "60",
                                 self.d.url("/api/sse?count=2&interval_ms=3000")], stdout=subprocess.PIPE)
        try:
            first = b""
            while b"\n\n" not in first:
                piece = proc.stdout.read1(4096)
                self.assertTrue(piece, "stream ended before the first event")
                first += piece
            first_at = time.monotonic()
            rest = proc.stdout.read()
            ended_at = time.monotonic()
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        self.assertIn(b"event: tick", first)
        self.assertEqual((first + rest).count(b"event: tick"), 2)
        self.assertGreater(ended_at - first_at, 1.5)

    def test_parallel_streams_on_one_connection(self):
        SLOW_MS = 3000
        # curl 7.88 cannot reuse a prior-knowledge connection, so this speaks
        # the frames itself: three slow pass-through requests and a quick own
        # route on one connection, all open at once.
        def frame(kind, flags, stream, payload=b""):
            return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

        def literal(name, value):  # literal field without indexing, no Huffman
            name, value = name.encode(), value.encode()
            return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value

        def request(path):
            return b"".join(literal(n, v) for n, v in
                            ((":method", "GET"), (":scheme", "http"), (":path", path), (":authority", "localhost")))

        sock = socket.create_connection(("127.0.0.1", self.d.port), timeout=60)
        try:
            start = time.monotonic()
            out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0)
            for stream in (1, 3, 5):
                out += frame(1, 5, stream, request("/api/slow?ms=%d" % SLOW_MS))
            out += frame(1, 5, 7, request("/healthz"))
            sock.sendall(out)
            buf, bodies, ended, pos = b"", {}, [], 0
            while len(ended) < 4:
                while len(buf) - pos < 9 or len(buf) - pos < 9 + int.from_bytes(buf[pos:pos + 3], "big"):
                    piece = sock.recv(65536)
                    self.assertTrue(piece, "connection closed early")
                    buf += piece
                length = int.from_bytes(buf[pos:pos + 3], "big")
                kind, flags = buf[pos + 3], buf[pos + 4]
                stream = int.from_bytes(buf[pos + 5:pos + 9], "big") & 0x7FFFFFFF
                payload = buf[pos + 9:pos + 9 + length]
                pos += 9 + length
                self.assertNotIn(kind, (3, 7), "stream reset or connection closed: %r" % payload)
                if kind == 4 and not flags & 1:
                    sock.sendall(frame(4, 1, 0))
                if kind == 0:
                    bodies[stream] = bodies.get(stream, b"") + payload
                if kind in (0, 1) and flags & 1:
                    ended.append(stream)
            elapsed = time.monotonic() - start
        finally:
            sock.close()
        self.assertEqual(ended[0], 7)
        self.assertEqual(sorted(ended), [1, 3, 5, 7])
        self.assertEqual(bodies[7], b'{"ok":true,"role":"corvaned"}')
        for stream in (1, 3, 5):
            self.assertEqual(json.loads(bodies[stream]), {"slept": True})
        # one after another they would take three times as long; side by side, one
        # wait plus what a busy machine adds
        self.assertLess(elapsed, 2.5 * SLOW_MS / 1000)


if __name__ == "__main__":
    unittest.main()
