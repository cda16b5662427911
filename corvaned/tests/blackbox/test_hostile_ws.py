"""The daemon's WebSocket sides against the real binary and the stand-in
backend: what the backend receives when a client closes the bridge, and the
daemon's memory while very large messages pass or wait."""
import json
import os
import struct
import sys
import time
import unittest

from harness import BACKEND_DIR, ModuleDaemon, wait_until
from test_hostile_http import rss_kb

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402

MiB = 1024 * 1024


def raw_frames(opcode, payload, frame_size=4 * MiB):
    """A client message as frames of `frame_size`, masked with the zero key (payload unchanged)."""
    out = []
    for i in range(0, len(payload), frame_size):
        piece = payload[i:i + frame_size]
        first = i == 0
        last = i + frame_size >= len(payload)
        head = bytes([(0x80 if last else 0) | (opcode if first else wsproto.CONT)])
        n = len(piece)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        out.append(head + b"\0\0\0\0" + piece)
    return out


Shared = ModuleDaemon("CRV_STANDIN_WS_LOG", "ws.jsonl")
tearDownModule = Shared.close


def backend_log():
    try:
        with open(Shared.log) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def connect(d, target):
    status, _, conn = wsproto.connect("127.0.0.1", d.port, target, timeout=30)
    assert status == 101, status
    return conn


class BridgeClose(unittest.TestCase):
    def test_a_client_close_reaches_the_backend_at_once_with_its_code_and_reason(self):
        d = Shared.get()
        cases = [
            # (code, reason, what the client does right after its close)
            (1000, "done", "waits for the answer"),
            (1000, "done", "hangs up"),
            (4321, "custom reason", "hangs up"),
            (None, "", "waits for the answer"),
        ]
        for code, reason, then in cases:
            with self.subTest(code=code, reason=reason, then=then):
                conn = connect(d, "/api/ws/echo")
                conn.send(wsproto.TEXT, "warm")
                self.assertEqual(conn.read_message(), (wsproto.TEXT, b"warm"))
                seen = len(backend_log())
                conn.send_close(code, reason)
                if then == "hangs up":
                    conn.sock.close()
                got = wait_until(lambda: backend_log()[seen:], 5)
                self.assertEqual(got, [{"close": [code, reason]}])
                if then == "waits for the answer":
                    # The client still holds its socket open: the backend got the close first.
                    opcode, payload = conn.read_message()
                    self.assertEqual(opcode, wsproto.CLOSE)
                    if code is not None:
                        self.assertEqual(wsproto.parse_close(payload)[0], code)
                    conn.sock.close()


class WebSocketMemory(unittest.TestCase):
    """60 MiB messages neither pile up in the daemon nor stay behind in it."""

    def setUp(self):
        self.d = Shared.get()
        self.pid = self.d.proc.pid

    def test_event_socket_discards_client_messages_without_holding_them(self):
        before = rss_kb(self.pid)
        payload = b"\x00" * (60 * MiB)
        frames = raw_frames(wsproto.BINARY, payload)
        conns = []
        for _ in range(3):
            conn = connect(self.d, "/ws/events")
            for f in frames:
                conn.sock.sendall(f)
            # The daemon answers a ping only after it read everything before it.
            conn.send(wsproto.PING, b"sync")
            self.assertEqual(conn.read_message(), (wsproto.PONG, b"sync"))
            conns.append(conn)
        held = rss_kb(self.pid)
        for conn in conns:
            conn.sock.close()
        print("/ws/events: VmRSS %d kB before, %d kB with three 60 MiB messages received" % (before, held))
        self.assertLess(held - before, 32 * 1024)

    def test_bridge_relays_large_messages_in_bounded_memory(self):
        conn = connect(self.d, "/api/ws/echo")
        conn.send(wsproto.TEXT, "warm")
        self.assertEqual(conn.read_message(), (wsproto.TEXT, b"warm"))
        conn.sock.close()
        time.sleep(0.2)
        before = rss_kb(self.pid)
        payload = b"\x00" * (60 * MiB)
        frames = raw_frames(wsproto.BINARY, payload)
        # The clients send, never read back: the echo waits in the backend and the sockets.
        seen = len(backend_log())
        conns = []
        peak = before
        for _ in range(3):
            conn = connect(self.d, "/api/ws/echo")
            for f in frames:
                conn.sock.sendall(f)
                peak = max(peak, rss_kb(self.pid))
            conns.append(conn)
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            peak = max(peak, rss_kb(self.pid))
            time.sleep(0.05)
        for conn in conns:
            conn.sock.close()
        settled = wait_until(lambda: rss_kb(self.pid) < before + 16 * 1024 and rss_kb(self.pid), 10)
        print("bridge: VmRSS %d kB before, peak %d kB while 3 x 60 MiB passed, %s kB after the clients left"
              % (before, peak, settled or rss_kb(self.pid)))
        self.assertLess(peak - before, 32 * 1024)
        self.assertTrue(settled)
        # One round trip of a large message still arrives whole.
        conn = connect(self.d, "/api/ws/echo")
        data = os.urandom(3 * MiB)
        for f in raw_frames(wsproto.BINARY, data, frame_size=MiB):
            conn.sock.sendall(f)
        self.assertEqual(conn.read_message(), (wsproto.BINARY, data))
        conn.send_close(1000, "bye")
        self.assertEqual(conn.read_message()[0], wsproto.CLOSE)
        conn.sock.close()
        self.assertTrue(wait_until(lambda: {"close": [1000, "bye"]} in backend_log()[seen:], 5))


if __name__ == "__main__":
    unittest.main()
