"""The stand-in's voice routes through the real daemon: the session request with
its token, bad input and failure scenarios, and the stream socket through the
daemon's WebSocket bridge (audio frames counted, the scripted answer, the close
codes 4404 and 4503, the page's own close)."""
import base64
import json
import struct
import sys
import unittest
import urllib.parse

from harness import BACKEND_DIR, Daemon, wait_until
from test_standin_routes import SECRET, STAFF, Standin

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402


def pcm_frame(samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    return json.dumps({"type": "audio", "data": base64.b64encode(data).decode("ascii")})


class VoiceThroughTheDaemon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(env={"JWT_SECRET": SECRET})
        cls.d.start()
        cls.d.wait_for("python child reported ready", timeout=60)
        status, _, body = cls.d.request("POST", "/api/auth/login",
                                        json.dumps({"staffId": STAFF[0], "password": STAFF[1]}),
                                        {"Content-Type": "application/json"})
        assert status == 200, body
        cls.auth = {"Authorization": "Bearer " + json.loads(body)["access_token"], "Content-Type": "application/json"}

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        self.assertEqual(self.d.request("POST", "/api/_test/reset")[0], 200)

    def session(self, agent_id, auth=True, **params):
        query = dict({"mode": "stream", "rt_provider": "openai", "agent_id": agent_id}, **params)
        status, _, body = self.d.request("POST", "/api/voice/sessions?" + urllib.parse.urlencode(query),
                                         headers=self.auth if auth else {})
        return status, json.loads(body)

    def sessions(self):
        status, _, body = self.d.get("/api/_test/voice/sessions")
        self.assertEqual(status, 200)
        return json.loads(body)["sessions"]

    def stream(self, session_id):
        status, _, conn = wsproto.connect("127.0.0.1", self.d.port, "/api/voice/sessions/%s/stream" % session_id,
                                          timeout=30)
        self.assertEqual(status, 101)
        self.addCleanup(conn.sock.close)
        return conn

    def close_of(self, conn):
        """The close frame the socket ends with, skipping anything before it."""
        while True:
            opcode, payload = conn.read_message()
            if opcode == wsproto.CLOSE:
                return wsproto.parse_close(payload)

    def test_session_requests_want_a_token_and_good_input(self):
        status, body = self.session("ada", conv_id="c&d", rt_provider="gemini")
        self.assertEqual(status, 200)
        self.assertRegex(body["session_id"], r"^vs-[0-9a-f]{32}$")
        [record] = self.sessions()
        self.assertEqual({k: record[k] for k in ("session_id", "agent_id", "rt_provider", "conv_id", "audio_frames")},
                         {"session_id": body["session_id"], "agent_id": "ada", "rt_provider": "gemini", "conv_id": "c&d",
                          "audio_frames": 0})
        self.assertNotEqual(self.session("ada")[1]["session_id"], body["session_id"])
        self.assertEqual(self.session("ada", auth=False), (401, {"detail": "Not authenticated"}))
        for query in ({"mode": "batch", "agent_id": "ada"}, {"mode": "stream"}, {"mode": "stream", "agent_id": " "}):
            with self.subTest(query=query):
                status, _, _ = self.d.request("POST", "/api/voice/sessions?" + urllib.parse.urlencode(query),
                                              headers=self.auth)
                self.assertEqual(status, 422)
        self.assertEqual(self.session("voice-500"), (500, {"detail": "Voice provider unavailable"}))
        self.assertEqual(self.session("voice-no-session"), (200, {"ok": True}))

    def test_audio_frames_are_counted_and_answered_with_transcripts_and_speech(self):
        session_id = self.session("ada")[1]["session_id"]
        conn = self.stream(session_id)
        conn.send(wsproto.TEXT, "not JSON")
        conn.send(wsproto.TEXT, json.dumps({"type": "audio", "data": "%%%"}))
        conn.send(wsproto.TEXT, pcm_frame([0, -32768, 32767, 5] * 1024))
        texts = []
        while len(texts) < 10:
            opcode, payload = conn.read_message()
            self.assertEqual(opcode, wsproto.TEXT)
            texts.append(payload.decode("utf-8"))
        self.assertEqual(texts[0], "not a JSON frame {")
        frames = [json.loads(t) for t in texts[1:]]
        self.assertEqual([f["type"] for f in frames], ["session.updated", "transcript", "transcript_delta", "transcript_delta",
                                                      "transcript_delta", "audio", "audio", "audio", "transcript"])
        self.assertEqual(frames[1], {"type": "transcript", "role": "user", "text": "Hello from the microphone"})
        self.assertEqual("".join(f["delta"] for f in frames[2:5]), "Hi there, I can hear you.")
        self.assertEqual(frames[8], {"type": "transcript", "role": "assistant", "text": "Hi there, I can hear you."})
        for chunk in frames[5:8]:
            pcm = base64.b64decode(chunk["data"])
            self.assertEqual(len(pcm), 24000)  # 0.5 s at 24 kHz, 16 bits
            self.assertGreater(max(struct.unpack("<12000h", pcm)), 8000)
        # further audio is counted and not answered again
        conn.send(wsproto.TEXT, pcm_frame([1] * 4096))
        conn.send_close(1000)
        self.assertEqual(self.close_of(conn), (1000, ""))
        # the daemon answers the close before the backend side of the bridge has read its last frames
        [record] = wait_until(lambda: [r for r in self.sessions() if r["closed"]], timeout=15) or self.sessions()
        self.assertEqual({k: record[k] for k in ("audio_frames", "audio_bytes", "bad_frames", "closed")},
                         {"audio_frames": 2, "audio_bytes": 2 * 8192, "bad_frames": 2, "closed": [1000, ""]})

    def test_closes_4404_and_4503_reach_the_client_through_the_bridge(self):
        cases = [("unknown session", "vs-unknown", 4404),
                 ("session the backend no longer knows", self.session("voice-gone")[1]["session_id"], 4404),
                 ("misconfigured provider", self.session("voice-misconfigured")[1]["session_id"], 4503)]
        for name, session_id, code in cases:
            with self.subTest(name):
                self.assertEqual(self.close_of(self.stream(session_id))[0], code)

    def test_a_provider_error_becomes_an_error_frame(self):
        conn = self.stream(self.session("voice-error")[1]["session_id"])
        conn.send(wsproto.TEXT, pcm_frame([0] * 4096))
        opcode, payload = conn.read_message()
        self.assertEqual(json.loads(payload), {"type": "error", "message": "Voice provider rate limit reached"})
        conn.send_close(1000)
        self.assertEqual(self.close_of(conn), (1000, ""))


class WithoutTheTestSwitch(unittest.TestCase):
    def test_sessions_open_but_the_frame_counts_are_not_served(self):
        s = Standin({"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "0"})
        try:
            status, body = s.json("POST", "/api/auth/login", {"staffId": STAFF[0], "password": STAFF[1]})
            auth = {"Authorization": "Bearer " + body["access_token"]}
            status, body = s.json("POST", "/api/voice/sessions?mode=stream&rt_provider=openai&agent_id=ada", None, auth)
            self.assertEqual(status, 200)
            self.assertIn("session_id", body)
            self.assertEqual(s.json("GET", "/api/_test/voice/sessions"), (404, {"detail": "Not Found"}))
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
