"""The stand-in's WebSocket framing: control frames that arrive between the
fragments of a message (RFC 6455 section 5.4) are handed over as they come and
the message goes on, read directly and through the daemon's bridge."""
import os
import socket
import struct
import sys
import unittest

from harness import BACKEND_DIR, ModuleDaemon

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402


def frame(opcode, payload, fin, mask=b""):
    """One frame; masked (as a client sends) when `mask` is given."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + mask + payload


def interleaved(parts, controls, mask=b""):
    """A text message of `parts`, with the control frames of `controls` after every fragment but the last."""
    out = b""
    for i, part in enumerate(parts):
        last = i == len(parts) - 1
        out += frame(wsproto.TEXT if i == 0 else wsproto.CONT, part, last, mask)
        if not last:
            for opcode, payload in controls:
                out += frame(opcode, payload, True, mask)
    return out


PARTS = [b"a" * 7000, b"b" * 7000, b"c" * 8000]


class ReadMessage(unittest.TestCase):
    def test_control_frames_between_fragments(self):
        cases = [
            # (control frames after each fragment, what read_message gives before the message)
            ([], []),
            ([(wsproto.PING, b"p")], [(wsproto.PING, b"p")] * 2),
            ([(wsproto.PING, b"p"), (wsproto.PONG, b"q")], [(wsproto.PING, b"p"), (wsproto.PONG, b"q")] * 2),
        ]
        for controls, before in cases:
            for mask in (b"", b"\x01\x02\x03\x04"):
                with self.subTest(controls=controls, masked=bool(mask)):
                    a, b = socket.socketpair()
                    try:
                        a.sendall(interleaved(PARTS, controls, mask) + frame(wsproto.BINARY, b"next", True, mask))
                        conn = wsproto.Conn(b, client=False)
                        got = [conn.read_message() for _ in range(len(before) + 2)]
                    finally:
                        a.close()
                        b.close()
                    self.assertEqual(got, before + [(wsproto.TEXT, b"".join(PARTS)), (wsproto.BINARY, b"next")])

    def test_a_close_between_fragments_comes_back_at_once(self):
        a, b = socket.socketpair()
        try:
            a.sendall(frame(wsproto.TEXT, b"half", False) + frame(wsproto.CLOSE, struct.pack("!H", 1000), True))
            conn = wsproto.Conn(b, client=False)
            opcode, payload = conn.read_message()
        finally:
            a.close()
            b.close()
        self.assertEqual((opcode, wsproto.parse_close(payload)), (wsproto.CLOSE, (1000, "")))


Shared = ModuleDaemon("CRV_STANDIN_WS_LOG", "ws.jsonl")
tearDownModule = Shared.close


class ThroughTheBridge(unittest.TestCase):
    def test_a_ping_between_fragments_leaves_the_echo_whole(self):
        d = Shared.get()
        status, _, conn = wsproto.connect("127.0.0.1", d.port, "/api/ws/echo", timeout=30)
        self.assertEqual(status, 101)
        try:
            conn.sock.sendall(interleaved(PARTS, [(wsproto.PING, b"between")], os.urandom(4)))
            pongs = 0
            while True:
                opcode, payload = conn.read_message()
                if opcode != wsproto.PONG:
                    break
                self.assertEqual(payload, b"between")
                pongs += 1
            self.assertEqual((opcode, len(payload)), (wsproto.TEXT, sum(map(len, PARTS))))
            self.assertEqual(payload, b"".join(PARTS))
            self.assertGreaterEqual(pongs, 1)
            conn.send_close(1000)
        finally:
            conn.sock.close()


if __name__ == "__main__":
    unittest.main()
