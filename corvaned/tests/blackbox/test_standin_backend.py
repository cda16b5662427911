"""The stand-in backend's HTTP layer, which route modules build on: route
matching, answers, streamed and server-sent answers, request bodies."""
import http.client
import json
import sys
import threading
import unittest

from harness import BACKEND_DIR

sys.path.insert(0, BACKEND_DIR)
from backend.app import App, serve  # noqa: E402


def echo(request):
    return 200, {"method": request.method, "path": request.path, "query": request.query,
                 "params": request.params, "body": request.body.decode(), "group": request.match.group(1)}


def stream(request):
    out = request.start_stream(201, [("X-Kind", "stream")], content_type="text/plain")
    for piece in ("one ", "two ", "three"):
        out.write(piece)
    out.end()


def events(request):
    out = request.start_sse()
    out.event({"n": 1}, event="tick", id=7)
    out.event("two\nlines")
    out.end()


def boom(request):
    raise RuntimeError("boom")


class StandinApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        app = App()
        app.add("POST", r"/echo/(\w+)", echo)
        app.add("GET", r"/stream", stream)
        app.add("GET", r"/events", events)
        app.add("*", r"/boom", boom)
        app.load_routes()
        cls.server = serve("127.0.0.1", 0, app)
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)

    def test_routes_bodies_and_errors_on_one_kept_alive_connection(self):
        conn = self.connect()
        conn.request("POST", "/echo/abc?x=1&x=2&y=", body=b"hello")
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        self.assertEqual(json.loads(r.read()), {"method": "POST", "path": "/echo/abc", "query": "x=1&x=2&y=",
                                                "params": {"x": ["1", "2"], "y": [""]}, "body": "hello",
                                                "group": "abc"})
        # chunked request body
        conn.request("POST", "/echo/zz", body=iter([b"ab", b"cd"]), encode_chunked=True)
        r = conn.getresponse()
        self.assertEqual(json.loads(r.read())["body"], "abcd")
        for method, path, status in (("GET", "/echo/a", 405), ("GET", "/nope", 404), ("DELETE", "/boom", 500),
                                     ("GET", "/readyz", 200)):
            conn.request(method, path, body=b"unread body")
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.status, status, path)
        conn.close()

    def test_streamed_and_server_sent_answers(self):
        conn = self.connect()
        conn.request("GET", "/stream")
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Transfer-Encoding"), r.getheader("X-Kind")),
                         (201, "chunked", "stream"))
        self.assertEqual(r.read(), b"one two three")
        conn.request("GET", "/events")
        r = conn.getresponse()
        self.assertEqual(r.getheader("Content-Type"), "text/event-stream")
        self.assertEqual(r.read().decode(),
                         'id: 7\nevent: tick\ndata: {"n":1}\n\ndata: two\ndata: lines\n\n')
        conn.close()

    def test_head_answers_without_a_body(self):
        conn = self.connect()
        conn.request("HEAD", "/readyz")
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.read(), b"")
        conn.close()


if __name__ == "__main__":
    unittest.main()
