"""The HTTP face under clients that misbehave or walk away, against the real
daemon and the stand-in backend: request framing that could smuggle a second
request, HTTP/2 header blocks that inflate far beyond their wire size, clients
that hang up while the backend works, and thousands of connections closing at once."""
import json
import os
import resource
import socket
import sys
import threading
import time
import unittest

import h2raw
from harness import Daemon, ModuleDaemon, wait_until


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return status_field(pid, "VmRSS")


def tcp_connections(pid, local_port=None, peer_port=None):
    """Connected TCP sockets the daemon holds, by its own port or by its peer's."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[9] not in inodes or cols[3] == "0A":  # 0A: the listening socket
                continue
            if local_port is not None and int(cols[1].rsplit(":", 1)[1], 16) != local_port:
                continue
            if peer_port is not None and int(cols[2].rsplit(":", 1)[1], 16) != peer_port:
                continue
            count += 1
    return count


def backend_connections(pid, backend_port):
    """TCP sockets the daemon holds whose peer is the backend's port."""
    return tcp_connections(pid, peer_port=backend_port)


def read_all(sock, timeout=10.0):
    """Everything the daemon sends until it closes the connection."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def logged_requests(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


Shared = ModuleDaemon("CRV_STANDIN_REQUEST_LOG", "requests.jsonl")
tearDownModule = Shared.close


class RequestFraming(unittest.TestCase):
    """A Transfer-Encoding other than one `chunked` alone leaves the body's
    length open to another reading (a coding the daemon does not decode, or
    `chunked` twice, which one reader takes as chunked and another as no
    body): the request is refused and the connection closed, so the body
    cannot pass for a request of its own."""

    def test_codings_other_than_one_chunked_are_refused_before_anything_reaches_the_backend(self):
        d = Shared.get()
        smuggled = b"GET /api/echo/SMUGGLED HTTP/1.1\r\nHost: localhost\r\n\r\n"
        # Each case: the Transfer-Encoding lines of one request.
        cases = [["xchunked"], ["chunked, identity"], ["gzip"], ["identity"],
                 ["chunked, chunked"], ["chunked,chunked"], ["Chunked, CHUNKED"], ["chunked, gzip, chunked"],
                 ["chunked, identity, chunked"], ["chunked, , chunked"], ["chunked, chunked;a=1"],
                 ["chunked\tchunked"], ["chunked, x@y, chunked"], ["gzip, chunked"], ["gzip", "chunked"],
                 ["chunked", "chunked"], ["chunked;a=1"]]
        for target in ("/api/echo/framing", "/_internal/events", "/api/graph/invalidate"):
            for lines in cases:
                with self.subTest(target=target, lines=lines):
                    sock = socket.create_connection(("127.0.0.1", d.port), timeout=10)
                    te = b"".join(b"Transfer-Encoding: %s\r\n" % line.encode() for line in lines)
                    sock.sendall(b"POST %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (target.encode(), te)
                                 + smuggled)
                    answer = read_all(sock)
                    sock.close()
                    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").lower()
                    self.assertTrue(head.startswith("http/1.1 400"), answer[:200])
                    self.assertIn("connection: close", head)
                    self.assertEqual(answer.count(b"HTTP/1.1"), 1, answer[:400])
        # A well-formed chunked request on the same daemon still passes.
        sock = socket.create_connection(("127.0.0.1", d.port), timeout=10)
        sock.sendall(b"POST /api/echo/framing-ok HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                     b"Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        answer = read_all(sock)
        sock.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:200])
        self.assertEqual(json.loads(answer.split(b"\r\n\r\n", 1)[1])["body_bytes"], 5)
        targets = [r["target"] for r in logged_requests(Shared.log)]
        self.assertIn("/api/echo/framing-ok", targets)
        self.assertNotIn("/api/echo/framing", targets)
        self.assertFalse([t for t in targets if "SMUGGLED" in t], targets)


class Http2HeaderBlocks(unittest.TestCase):
    """HPACK lets a few bytes stand for a large header field: what a header
    block decodes to is bounded like an HTTP/1.1 head, and the work per field
    stays constant."""

    BOUND = 64 * 1024

    def setUp(self):
        self.d = Shared.get()

    def bomb(self, repeats, value_size=4000):
        """One cookie of `value_size` bytes entering the table, then `repeats` - 1 one-byte references to it."""
        return (h2raw.request_head("/api/echo/bomb")
                + h2raw.hpack_literal_indexed_name(32, "c=" + "x" * (value_size - 2))
                + h2raw.hpack_indexed(62) * (repeats - 1))

    def healthz_ms(self):
        start = time.monotonic()
        status, _, _ = self.d.get("/healthz", timeout=30)
        self.assertEqual(status, 200)
        return (time.monotonic() - start) * 1000

    def test_the_bound_is_advertised_and_split_cookies_are_joined(self):
        conn = h2raw.Conn(self.d.port)
        self.assertEqual(conn.settings().get(0x6), self.BOUND)  # SETTINGS_MAX_HEADER_LIST_SIZE
        cookies = ["k%d=v%d" % (i, i) for i in range(600)]
        sid = conn.request([(":method", "GET"), (":scheme", "http"), (":path", "/api/echo/cookies"),
                            (":authority", "localhost")] + [("cookie", c) for c in cookies])
        kind, status, _, body = conn.answer(sid)
        self.assertEqual((kind, status), ("headers", 200))
        seen = [v for k, v in json.loads(body)["headers"] if k.lower() == "cookie"]
        self.assertEqual(seen, ["; ".join(cookies)])
        conn.close()

    def test_a_referenced_cookie_is_refused_at_once_and_healthz_is_unaffected(self):
        conn = h2raw.Conn(self.d.port)
        conn.settings()
        start = time.monotonic()
        sid = conn.new_stream()
        conn.send_block(sid, self.bomb(2000))
        answer = conn.answer(sid, timeout=30)
        took = time.monotonic() - start
        print("2,000 references to a 4,000-byte cookie answered %r in %.3f s" % (answer[:2], took))
        self.assertIn(answer[:2], (("headers", 431), ("rst", answer[1])))
        self.assertLess(took, 10.0)
        # The connection stays usable and the daemon keeps answering.
        sid = conn.request([(":method", "GET"), (":scheme", "http"), (":path", "/healthz"),
                            (":authority", "localhost")])
        self.assertEqual(conn.answer(sid)[:2], ("headers", 200))
        print("/healthz over HTTP/1.1 afterwards: %.1f ms" % self.healthz_ms())
        conn.close()

    def test_header_blocks_decoding_far_past_the_bound_leave_memory_flat(self):
        pid = self.d.proc.pid
        conn = h2raw.Conn(self.d.port)
        conn.settings()
        before = rss_kb(pid)
        streams = 10
        for _ in range(streams):
            sid = conn.new_stream()
            # 128 KiB on the wire, about 512 MB decoded
            conn.send_block(sid, self.bomb(128 * 1024))
            kind, code = conn.answer(sid, timeout=60)[:2]
            self.assertIn((kind, code), (("headers", 431), ("rst", code)))
        after = rss_kb(pid)
        print("VmRSS %d kB before, %d kB after %d refused header blocks" % (before, after, streams))
        self.assertLess(after - before, 2 * 1024 * streams)
        status, _, _ = self.d.get("/healthz")
        self.assertEqual(status, 200)
        conn.close()


class AbandonedRequests(unittest.TestCase):
    """A client that goes away takes its upstream request with it: the
    backend connection serving it is closed, not left waiting or parked."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(env={"CORVANED_LOG": "info"}).start()
        cls.d.wait_for("python child reported ready", timeout=60)
        cls.backend_port = cls.d.backend_port()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def upstream(self):
        return backend_connections(self.d.proc.pid, self.backend_port)

    def wait_upstream(self, predicate, timeout):
        return wait_until(lambda: predicate(self.upstream()), timeout, 0.1)

    def test_http1_clients_hanging_up_before_and_during_the_answer(self):
        n = 60
        socks = []
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", self.d.port), timeout=10)
            s.sendall(b"GET /api/slow?ms=20000 HTTP/1.1\r\nHost: localhost\r\n\r\n")
            socks.append(s)
        self.assertTrue(self.wait_upstream(lambda c: c >= n, 20), "only %d upstream" % self.upstream())
        for s in socks:
            s.close()
        start = time.monotonic()
        self.assertTrue(self.wait_upstream(lambda c: c == 0, 5), "%d upstream left" % self.upstream())
        print("%d HTTP/1.1 requests abandoned: upstream connections gone after %.2f s"
              % (n, time.monotonic() - start))
        # A stream whose head has arrived: the client leaves between events.
        s = socket.create_connection(("127.0.0.1", self.d.port), timeout=10)
        s.sendall(b"GET /api/sse?count=2&interval_ms=20000 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        seen = b""
        while b"event: tick" not in seen:
            chunk = s.recv(65536)
            self.assertTrue(chunk, seen)
            seen += chunk
        # The pulse scheduler's own poll of the backend can overlap for a moment.
        self.assertTrue(self.wait_upstream(lambda c: c == 1, 5), "%d upstream" % self.upstream())
        s.close()
        self.assertTrue(self.wait_upstream(lambda c: c == 0, 5), "%d upstream left" % self.upstream())
        self.assertEqual(self.d.get("/healthz")[0], 200)

    def test_http2_streams_reset_at_any_stage(self):
        conn = h2raw.Conn(self.d.port)
        conn.settings()
        pairs = 300
        head = [(":method", "GET"), (":scheme", "http"), (":path", "/api/slow?ms=20000"),
                (":authority", "localhost")]
        for _ in range(pairs):
            sid = conn.request(head)
            conn.reset(sid)
        # Streams reset after their upstream request went out.
        late = [conn.request(head) for _ in range(20)]
        self.assertTrue(self.wait_upstream(lambda c: c >= len(late), 20), "only %d upstream" % self.upstream())
        for sid in late:
            conn.reset(sid)
        start = time.monotonic()
        self.assertTrue(self.wait_upstream(lambda c: c == 0, 5), "%d upstream left" % self.upstream())
        print("%d HEADERS+RST_STREAM pairs and %d late resets: upstream connections gone after %.2f s"
              % (pairs, len(late), time.monotonic() - start))
        # Reset while the answer streams.
        sid = conn.request([(":method", "GET"), (":scheme", "http"), (":path", "/api/sse?count=2&interval_ms=20000"),
                            (":authority", "localhost")])
        kind, status, _, body = conn.answer(sid, first_data=True)
        self.assertIn(b"event: tick", body)
        # The pulse scheduler's own poll of the backend can overlap for a moment.
        self.assertTrue(self.wait_upstream(lambda c: c == 1, 5), "%d upstream" % self.upstream())
        conn.reset(sid)
        self.assertTrue(self.wait_upstream(lambda c: c == 0, 5), "%d upstream left" % self.upstream())
        # The connection still serves.
        sid = conn.request([(":method", "GET"), (":scheme", "http"), (":path", "/healthz"),
                            (":authority", "localhost")])
        self.assertEqual(conn.answer(sid)[:2], ("headers", 200))
        conn.close()


class MassDisconnect(unittest.TestCase):
    """Thousands of idle connections closing at once leave the daemon answering."""

    def test_healthz_answers_while_ten_thousand_connections_close(self):
        n = 10000
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < n + 2000:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, n + 4000), hard))
        d = Shared.get()
        pid = d.proc.pid
        # Counted by the daemon's own port: its pooled backend connections come
        # and go on their own clock and would move a count of every descriptor.
        clients = lambda: tcp_connections(pid, local_port=d.port)
        socks = []
        try:
            for _ in range(n):
                socks.append(socket.create_connection(("127.0.0.1", d.port), timeout=10))
            self.assertTrue(wait_until(lambda: clients() >= n, 60), "daemon holds %d connections" % clients())
            latencies = []
            done = threading.Event()

            def probe():
                while not done.is_set():
                    start = time.monotonic()
                    status, _, _ = d.get("/healthz", timeout=30)
                    latencies.append((status, time.monotonic() - start))
                    time.sleep(0.005)

            prober = threading.Thread(target=probe)
            prober.start()
            time.sleep(0.1)
            start = time.monotonic()
            for s in socks:
                s.close()
            socks = []
            gone = wait_until(lambda: clients() <= 10, 60)
            closed_in = time.monotonic() - start
            time.sleep(0.1)
            done.set()
            prober.join(60)
        finally:
            for s in socks:
                s.close()
        worst = max(t for _, t in latencies)
        print("%d connections closed: the daemon let go of them in %.2f s; slowest /healthz %.1f ms over %d probes"
              % (n, closed_in, worst * 1000, len(latencies)))
        self.assertTrue(gone, "daemon still holds %d connections" % clients())
        self.assertTrue(all(status == 200 for status, _ in latencies))
        self.assertLess(worst, 5.0)


if __name__ == "__main__":
    unittest.main()
