"""The daemon's HTTP/1.1 framing against the real binary, with bytes that
could be read two ways: bodies cut short or badly chunked (own routes and the
pass-through), answers to HEAD that carry content, heads near the size limit
or with thousands of names, Host and Connection lines, and clients that
half-close. The backend is the stand-in, or a raw one of the test's own
where the stand-in cannot misbehave as needed."""
import http.client
import json
import os
import socket
import statistics
import sys
import threading
import time
import unittest

from harness import BACKEND_DIR, Daemon, ModuleDaemon, wait_until
from test_hostile_http import logged_requests

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402

KiB = 1024
HOST = b"Host: localhost\r\n"
INTERIM = b"HTTP/1.1 100 Continue\r\n\r\n"


def one_loop():
    """A preexec_fn pinning the daemon to one CPU this process may use: it then runs one event loop."""
    cpu = max(os.sched_getaffinity(0))
    return lambda: os.sched_setaffinity(0, {cpu})


def exchange(port, data, pieces=None, half_close=False, timeout=30):
    """Sends `data` on a fresh connection (all at once, or `pieces` bytes per
    write), optionally half-closes, and returns all the daemon sends until it
    closes. A daemon that closes while bytes are still on their way resets the
    connection: what arrived before counts."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if half_close:
        # Corked, the request's last bytes and the end of stream leave in one
        # segment: the daemon sees the half-close before it can begin answering,
        # which a busy machine would otherwise leave to chance.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    answer = b""
    try:
        try:
            step = pieces or len(data)
            for i in range(0, len(data), step):
                sock.sendall(data[i:i + step])
            if half_close:
                sock.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                return answer
            if not chunk:
                return answer
            answer += chunk
    finally:
        sock.close()


def final_answer(answer):
    """The answer less any interim 100 (Continue) answers before it."""
    while answer.startswith(INTERIM):
        answer = answer[len(INTERIM):]
    return answer


def status_of(answer):
    """The status of the final answer, or None when there was none."""
    answer = final_answer(answer)
    if not answer.startswith(b"HTTP/1."):
        return None
    return int(answer.split(b" ", 2)[1])


def head_lower(answer):
    return final_answer(answer).split(b"\r\n\r\n", 1)[0].decode("latin-1").lower()


def body_of(answer):
    return final_answer(answer).split(b"\r\n\r\n", 1)[1]


def sized_head(size, start=b"GET /healthz HTTP/1.1\r\n", fields=HOST + b"Connection: close\r\n"):
    """A head of exactly `size` bytes, padded with one field."""
    fixed = start + fields + b"X-Pad: \r\n\r\n"
    assert size >= len(fixed)
    return start + fields + b"X-Pad: " + b"a" * (size - len(fixed)) + b"\r\n\r\n"


def many_names(n, target=b"/nope"):
    """A request head with `n` distinct field names (empty values): 8,000 fit in 64 KiB."""
    return b"GET " + target + b" HTTP/1.1\r\n" + HOST + b"".join(b"h%d:\r\n" % i for i in range(n)) + b"\r\n"


def chunked_post(target, body_part, headers=b""):
    return (b"POST " + target + b" HTTP/1.1\r\n" + HOST + b"Content-Type: application/json\r\n"
            b"Transfer-Encoding: chunked\r\n" + headers + b"\r\n" + body_part)


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


class RawBackend:
    """A backend of the test's own on a loopback port, one thread per
    connection. `answer(method, target)` gives the pieces to write back for
    each request head, one write each, or None for a plain 200 (the daemon's
    own readiness and pulse requests come here too); every head it read is kept."""

    def __init__(self, answer):
        self.answer = answer
        self.heads = []
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(512)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buffered = b""
        with conn:
            try:
                while True:
                    while b"\r\n\r\n" not in buffered:
                        data = conn.recv(65536)
                        if not data:
                            return
                        buffered += data
                    head, buffered = buffered.split(b"\r\n\r\n", 1)
                    with self._lock:
                        self.heads.append(head)
                    method, target = head.decode("latin-1").split(" ", 2)[:2]
                    for piece in self.answer(method, target) or plain(200, b"{}"):
                        conn.sendall(piece)
            except OSError:
                return

    def targets(self):
        with self._lock:
            return [h.split(b" ", 2)[1].decode("latin-1") for h in self.heads]

    def close(self):
        self._listener.close()


def raw_backend_daemon(raw, **kwargs):
    """A started daemon whose backend is `raw`; its own child never listens."""
    d = Daemon(autostart=False, env={"CORVANE_BACKEND_PORT": raw.port, "CORVANED_LOG": "info"}, **kwargs)
    d.child_never_listens()
    d.start()
    d.wait_listening()
    return d


def plain(status, body):
    return [b"HTTP/1.1 %d OK\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body]


Shared = ModuleDaemon("CRV_STANDIN_REQUEST_LOG", "requests.jsonl")
tearDownModule = Shared.close


class Events:
    """A /ws/events subscriber on the shared daemon, and the daemon's own
    token to post events with."""

    def __init__(self, test):
        self.d = Shared.get()
        status, _, echo = self.d.get("/api/echo/token")
        self.token = [v for k, v in json.loads(echo)["headers"] if k.lower() == "x-corvane-service-token"][0]
        before = self.subscribers()
        status, _, self.conn = wsproto.connect("127.0.0.1", self.d.port, "/ws/events", timeout=30)
        test.assertEqual(status, 101)
        test.assertTrue(wait_until(lambda: self.subscribers() > before, 30))

    def subscribers(self):
        return json.loads(self.d.get("/readyz")[2]).get("subscribers", 0)

    def post(self, topic):
        status, _, body = self.d.request("POST", "/_internal/events", body=json.dumps({"topic": topic, "data": 1}).encode(),
                                         headers={"Content-Type": "application/json",
                                                  "X-Corvane-Service-Token": self.token})
        assert status == 200, (status, body)

    def topics_before(self, topic):
        """The topics delivered before the first event of `topic`."""
        seen = []
        while True:
            opcode, payload = self.conn.read_message()
            got = json.loads(payload)["topic"]
            if got == topic:
                return seen
            seen.append(got)

    def close(self):
        # The next subscriber counts itself against the daemon's count: this
        # one must have left it first, or the two changes cancel out.
        held = self.subscribers()
        self.conn.sock.close()
        wait_until(lambda: self.subscribers() < held, 30)


class BrokenBodies(unittest.TestCase):
    """A body cut short or badly chunked is the client's fault: 400 (or the
    connection closed), the connection ends, and neither an own route nor the
    backend ever works on part of it."""

    def shapes(self, body):
        """Bad chunk syntax around one whole chunk of `body`: (name, bytes after the head)."""
        whole = b"%x" % len(body)
        return [
            ("0x size", b"0x" + whole + b"\r\n" + body + b"\r\n0\r\n\r\n"),
            ("blank before size", b" " + whole + b"\r\n" + body + b"\r\n0\r\n\r\n"),
            ("blank after size", whole + b" \r\n" + body + b"\r\n0\r\n\r\n"),
            ("negative size", b"-" + whole + b"\r\n" + body + b"\r\n0\r\n\r\n"),
            ("size past 2^64", b"%x\r\n" % (2 ** 64 + len(body)) + body + b"\r\n0\r\n\r\n"),
            ("data longer than its size", whole + b"\r\n" + body + b"EXTRA\r\n0\r\n\r\n"),
            ("bare LF line", whole + b"\n" + body + b"\r\n0\r\n\r\n"),
            ("CTL in an extension", whole + b";a=\x01\r\n" + body + b"\r\n0\r\n\r\n"),
            ("size g", b"g\r\n" + body + b"\r\n0\r\n\r\n"),
            ("bad trailer field", chunk(body) + b"0\r\nbad trailer\r\n\r\n"),
            ("a request where the last CRLF belongs",
             chunk(body) + b"0\r\nGET /api/echo/SMUGGLED HTTP/1.1\r\n" + HOST + b"\r\n"),
            ("bad size after a whole chunk", chunk(body) + b"zz\r\n0\r\n\r\n"),
        ]

    def assert_refused(self, answer, what):
        self.assertIn(status_of(answer), (400, None), (what, answer[:300]))
        if answer:
            self.assertIn("connection: close", head_lower(answer), what)
            self.assertEqual(final_answer(answer).count(b"HTTP/1.1 "), 1, (what, answer[:400]))

    def test_own_routes_never_run_on_a_cut_or_broken_body(self):
        events = Events(self)
        try:
            event = json.dumps({"topic": "broken", "data": 1}).encode()
            traverse = b'{"store_id":"default","max_depth":1}'
            token = b"X-Corvane-Service-Token: " + events.token.encode() + b"\r\n"
            for target, body, extra in ((b"/_internal/events", event, token),
                                        (b"/api/graph/traverse_levels", traverse, b""),
                                        (b"/api/graph/invalidate", event, b"")):
                cut = [("length 1000, body shorter, half-close",
                        b"POST " + target + b" HTTP/1.1\r\n" + HOST + b"Content-Type: application/json\r\n" + extra
                        + b"Content-Length: 1000\r\n\r\n" + body, True),
                       ("close before the last chunk", chunked_post(target, chunk(body), extra), True)]
                cut += [(name, chunked_post(target, part, extra), False) for name, part in self.shapes(body)]
                for name, data, half_close in cut:
                    with self.subTest(target=target, shape=name):
                        answer = exchange(Shared.get().port, data, half_close=half_close)
                        self.assert_refused(answer, name)
                        if answer:
                            self.assertIn(b"request body", body_of(answer), name)
            # The same event whole does arrive: the subscriber would have seen a broken one.
            whole = chunk(json.dumps({"topic": "whole", "data": 1}).encode()) + b"0\r\n\r\n"
            answer = exchange(Shared.get().port, chunked_post(b"/_internal/events", whole,
                                                              token + b"Connection: close\r\n"))
            self.assertEqual(status_of(answer), 200, answer[:300])
            events.post("after")
            self.assertEqual(events.topics_before("after"), ["whole"])
        finally:
            events.close()

    def test_pass_through_bodies_with_bad_chunks_get_400_and_one_log_line_at_most(self):
        d = Shared.get()
        events = Events(self)
        try:
            # The stand-in posts the event it receives whole to the daemon: a
            # body that reached it whole would show at the subscriber.
            event = json.dumps({"topic": "broken-pass-through", "data": 1}).encode()
            errors_before = len(d.find("response failed"))
            warnings_before = len(d.find("proxy failed"))
            for name, part in self.shapes(event):
                with self.subTest(shape=name):
                    answer = exchange(d.port, chunked_post(b"/api/events/post", part))
                    self.assert_refused(answer, name)
            answer = exchange(d.port, chunked_post(b"/api/events/post", chunk(event)), half_close=True)
            self.assert_refused(answer, "close before the last chunk")
            # A backend 500 logs one line: once it is there, so is anything the shapes logged.
            self.assertEqual(d.get("/api/status/500")[0], 500)
            d.wait_for("response failed", count=errors_before + 1)
            self.assertEqual(len(d.find("response failed")), errors_before + 1)
            self.assertEqual(len(d.find("proxy failed")), warnings_before)
            whole = chunk(json.dumps({"topic": "whole", "data": 1}).encode()) + b"0\r\n\r\n"
            answer = exchange(d.port, chunked_post(b"/api/events/post", whole, b"Connection: close\r\n"))
            self.assertEqual(status_of(answer), 200, answer[:300])
            events.post("after")
            self.assertEqual(events.topics_before("after"), ["whole"])
        finally:
            events.close()


class Heads(unittest.TestCase):
    """One byte count limits a head, however it arrives; Host and Connection
    are read over all their lines."""

    def test_64_kib_is_one_limit_whatever_the_segmentation(self):
        d = Shared.get()
        for size, passes in ((63 * KiB, True), (64 * KiB, True), (64 * KiB + 1, False), (65 * KiB, False),
                             (80 * KiB, False)):
            for pieces in (None, 4 * KiB, 1):
                if pieces == 1 and size not in (63 * KiB, 65 * KiB):
                    continue
                with self.subTest(size=size, pieces=pieces):
                    answer = exchange(d.port, sized_head(size), pieces=pieces)
                    if passes:
                        self.assertEqual(status_of(answer), 200, answer[:200])
                    else:
                        self.assertIn(status_of(answer), (400, None), answer[:200])

    def test_host_must_be_one_valid_line(self):
        d = Shared.get()
        cases = [
            (b"GET /healthz HTTP/1.1\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\nhost: other\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: local host\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: localhost/x\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: [::1\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: localhost:80a\r\n\r\n", 400),
            (b"GET /api/echo/no-host HTTP/1.1\r\n\r\n", 400),
            # HTTP/1.0 may leave Host out, but a loopback-bound daemon answers only requests naming it
            (b"GET /healthz HTTP/1.0\r\n\r\n", 421),
            (b"GET /healthz HTTP/1.0\r\n" + HOST + b"\r\n", 200),
            (b"GET /healthz HTTP/1.0\r\nHost: a b\r\n\r\n", 400),
            (b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n", 200),
            (b"GET /healthz HTTP/1.1\r\nHost: [::1]:1\r\nConnection: close\r\n\r\n", 200),
        ]
        for data, status in cases:
            with self.subTest(data=data):
                answer = exchange(d.port, data)
                self.assertEqual(status_of(answer), status, answer[:200])
                if status == 400:
                    self.assertIn("connection: close", head_lower(answer))
        self.assertNotIn("/api/echo/no-host", [r["target"] for r in logged_requests(Shared.log)])

    def test_connection_close_on_a_later_line_closes_after_the_answer(self):
        d = Shared.get()
        for lines in ([b"keep-alive", b"close"], [b"x-custom", b"Close"], [b"keep-alive, close"]):
            with self.subTest(lines=lines):
                data = (b"GET /healthz HTTP/1.1\r\n" + HOST + b"".join(b"Connection: " + v + b"\r\n" for v in lines)
                        + b"\r\n")
                # A kept-open connection would leave exchange() waiting for its timeout.
                answer = exchange(d.port, data + b"GET /healthz HTTP/1.1\r\n" + HOST + b"\r\n", timeout=30)
                self.assertEqual(status_of(answer), 200)
                self.assertIn("connection: close", head_lower(answer))
                self.assertEqual(answer.count(b"HTTP/1.1 200"), 1, answer)


class HalfClose(unittest.TestCase):
    """A client that shuts its sending side but still reads gets its answer;
    one that closes outright is gone (AbandonedRequests in test_hostile_http)."""

    def test_half_closed_clients_get_the_answer(self):
        d = Shared.get()
        # (request, what the backend's answer holds)
        cases = [
            (b"GET /api/echo/half-closed HTTP/1.1\r\n" + HOST + b"\r\n", {"target": "/api/echo/half-closed"}),
            (b"GET /api/slow?ms=300 HTTP/1.1\r\n" + HOST + b"\r\n", {"slept": True}),
            (b"POST /api/echo/half-closed-body HTTP/1.1\r\n" + HOST + b"Content-Length: 5\r\n\r\nhello",
             {"target": "/api/echo/half-closed-body", "body_bytes": 5}),
            # HTTP/1.0 knows no interim answers: none is sent.
            (b"GET /api/echo/half-closed-10 HTTP/1.0\r\n" + HOST + b"\r\n", {"target": "/api/echo/half-closed-10"}),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                answer = exchange(d.port, data, half_close=True)
                self.assertEqual(status_of(answer), 200, answer[:300])
                if b"HTTP/1.0" in data.split(b"\r\n", 1)[0]:
                    self.assertFalse(answer.startswith(INTERIM), answer[:100])
                seen = json.loads(body_of(answer))
                self.assertEqual({k: seen[k] for k in expected}, expected)


class HeadAnswersWithContent(unittest.TestCase):
    """An answer to HEAD has no content: bytes a backend sends after it (here
    some content and then a whole answer of its own) never reach another
    client, and no later exchange on that connection fails for them."""

    def test_every_get_gets_its_own_answer(self):
        injected = b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED"

        def answer(method, target):
            if method == "HEAD":
                return [b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", b"0123456789" + injected]
            return plain(200, target.encode())

        raw = RawBackend(answer)
        d = raw_backend_daemon(raw, preexec_fn=one_loop())
        try:
            for round_ in range(3):
                # The HEADs first: their backend connections are the ones a
                # pool would hand out next.
                heads = self.clients(d, "HEAD", 20)
                gets = self.clients(d, "GET", 60)
                self.assertEqual(heads, [(200, b"")] * 20, round_)
                self.assertEqual(gets, [(200, b"/api/item/GET-%d" % n) for n in range(60)], round_)
            self.assertEqual(d.find("proxy failed"), [])
        finally:
            d.close()
            raw.close()

    @staticmethod
    def clients(d, method, n):
        """(status, body) of `n` clients sending one `method` request each, all at once."""
        results = [None] * n
        start = threading.Barrier(n)

        def client(i):
            conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=30)
            try:
                start.wait()
                conn.request(method, "/api/item/%s-%d" % (method, i))
                response = conn.getresponse()
                results[i] = (response.status, response.read())
            finally:
                conn.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        return results


class UpstreamHeads(unittest.TestCase):
    """The backend's answer heads fall under the same 64 KiB limit."""

    def test_an_upstream_head_over_64_kib_is_a_502(self):
        def answer(method, target):
            if not target.startswith(("/api/whole/", "/api/pieces/")):
                return None
            size = int(target.rsplit("/", 1)[1])
            head = sized_head(size, b"HTTP/1.1 200 OK\r\n", b"Content-Length: 2\r\n")
            if target.startswith("/api/pieces/"):
                return [head[i:i + 4 * KiB] for i in range(0, len(head), 4 * KiB)] + [b"ok"]
            return [head + b"ok"]

        raw = RawBackend(answer)
        d = raw_backend_daemon(raw)
        try:
            for how in ("whole", "pieces"):
                for size, passes in ((63 * KiB, True), (64 * KiB, True), (64 * KiB + 1, False), (83 * 1000, False)):
                    with self.subTest(how=how, size=size):
                        status, _, body = d.get("/api/%s/%d" % (how, size), timeout=30)
                        self.assertEqual(status, 200 if passes else 502, body[:200])
                        if passes:
                            self.assertEqual(body, b"ok")
        finally:
            d.close()
            raw.close()


class ManyHeaderNames(unittest.TestCase):
    """Fields are stored and looked up in linear time: the cost of a head
    grows with its names, and a one-loop daemon answers /healthz while other
    connections pipeline heads of 8,000 names."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(env={"CORVANED_LOG": "info"}, preexec_fn=one_loop()).start()
        # The backend shares the one CPU: its start is over before anything is measured.
        cls.d.wait_for("python child reported ready", timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def head_ms(self, sock, data):
        start = time.monotonic()
        sock.sendall(data)
        seen = b""
        while b"\r\n\r\n" not in seen:
            got = sock.recv(65536)
            self.assertTrue(got)
            seen += got
        self.assertTrue(seen.startswith(b"HTTP/1.1 404"), seen[:100])
        return (time.monotonic() - start) * 1000

    def test_cost_per_name_stays_flat_from_1000_to_8000_names(self):
        sock = socket.create_connection(("127.0.0.1", self.d.port), timeout=30)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        per_name = {}
        try:
            for n in (1000, 2000, 4000, 8000):
                data = many_names(n)
                self.head_ms(sock, data)  # warm
                # the fastest of nine: what the head costs when nothing else on the machine gets in the way
                took = min(self.head_ms(sock, data) for _ in range(9))
                per_name[n] = took / n
                print("%d names: %.2f ms per head, %.2f us per name (fastest of 9)" % (n, took, per_name[n] * 1000))
        finally:
            sock.close()
        # A cost that grows with the names already read would make 8,000 names
        # cost eight times as much per name as 1,000; caches that no longer hold
        # a 64 KiB head may double it.
        self.assertLess(per_name[8000], 4 * per_name[1000], per_name)

    def test_healthz_answers_while_eight_connections_pipeline_such_heads(self):
        heads = many_names(8000) * 10
        stop = threading.Event()
        rounds = []

        def pipeline():
            sock = socket.create_connection(("127.0.0.1", self.d.port), timeout=60)
            try:
                while not stop.is_set():
                    sock.sendall(heads)
                    seen = b""
                    while seen.count(b"\r\n\r\n") < 10:
                        data = sock.recv(65536)
                        if not data:
                            return
                        seen += data
                    rounds.append(1)
            finally:
                sock.close()

        loaders = [threading.Thread(target=pipeline) for _ in range(8)]
        for t in loaders:
            t.start()
        latencies = []
        try:
            self.assertTrue(wait_until(lambda: len(rounds) >= 8, 60), "the pipelining connections made no progress")
            deadline = time.monotonic() + 60
            while len(latencies) < 25 and time.monotonic() < deadline:
                start = time.monotonic()
                status, _, _ = self.d.get("/healthz", timeout=30)
                latencies.append((time.monotonic() - start) * 1000)
                self.assertEqual(status, 200)
            busy_rounds = len(rounds)
        finally:
            stop.set()
            for t in loaders:
                t.join(60)
        median = statistics.median(latencies)
        print("/healthz while 8 connections pipeline heads of 8,000 names: median %.1f ms, max %.1f ms "
              "over %d probes (%d rounds of 10 heads)" % (median, max(latencies), len(latencies), busy_rounds))
        # About a millisecond of work per head: well under 100 ms on a machine
        # of its own, some 250 ms for an unoptimised build on two busy CPUs.
        # The bound allows for that and still lies far below the seconds that
        # a cost growing with the square of the names takes.
        self.assertLess(median, 1500)


if __name__ == "__main__":
    unittest.main()
