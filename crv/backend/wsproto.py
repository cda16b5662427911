"""Minimal WebSocket (RFC 6455) framing over a plain socket, standard library only.

Used by the stand-in backend's WebSocket routes and by the black-box tests' client.
"""
import base64
import hashlib
import os
import socket
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

TEXT, BINARY, CLOSE, PING, PONG, CONT = 0x1, 0x2, 0x8, 0x9, 0xA, 0x0


def accept_key(key):
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + GUID).digest()).decode("ascii")


class Closed(Exception):
    pass


class Conn:
    """One WebSocket connection; `client` connections mask what they send."""

    def __init__(self, sock, client, pending=b""):
        self.sock = sock
        self.client = client
        self.buf = bytearray(pending)
        # (opcode, fragments) of a data message whose last fragment is still to come
        self._partial = None

    def _read_exact(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise Closed("connection ended")
            self.buf += data
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def read_frame(self):
        """Returns (opcode, payload, fin)."""
        b0, b1 = self._read_exact(2)
        fin, opcode = b0 & 0x80, b0 & 0x0F
        masked, length = b1 & 0x80, b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._read_exact(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._read_exact(8))[0]
        mask = self._read_exact(4) if masked else None
        payload = self._read_exact(length)
        if mask:
            payload = _unmask(payload, mask)
        return opcode, payload, bool(fin)

    def read_message(self):
        """Returns (opcode, payload); control frames come back as they arrive.

        A control frame may arrive between the fragments of a message (RFC 6455
        section 5.4): it is returned at once, and the message goes on with the
        next call.
        """
        while True:
            opcode, payload, fin = self.read_frame()
            if opcode >= 0x8:
                return opcode, payload
            if self._partial is None:
                self._partial = (opcode, [payload])
            else:
                self._partial[1].append(payload)
            if fin:
                opcode, parts = self._partial
                self._partial = None
                return opcode, b"".join(parts)

    def send(self, opcode, payload=b""):
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        head = bytes([0x80 | opcode])
        n = len(payload)
        mask_bit = 0x80 if self.client else 0
        if n < 126:
            head += bytes([mask_bit | n])
        elif n < 65536:
            head += bytes([mask_bit | 126]) + struct.pack("!H", n)
        else:
            head += bytes([mask_bit | 127]) + struct.pack("!Q", n)
        if self.client:
            mask = os.urandom(4)
            payload = _unmask(payload, mask)
            head += mask
        self.sock.sendall(head + payload)

    def send_close(self, code=None, reason=""):
        payload = b"" if code is None else struct.pack("!H", code) + reason.encode("utf-8")
        self.send(CLOSE, payload)


def _unmask(payload, mask):
    if len(payload) < 4096:
        return bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return _mask_fast(payload, mask)


def _mask_fast(payload, mask):
    n = len(payload)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")


def parse_close(payload):
    """(code or None, reason) of a close frame's payload."""
    if len(payload) < 2:
        return None, ""
    return struct.unpack("!H", payload[:2])[0], payload[2:].decode("utf-8", "replace")


def connect(host, port, target, headers=(), timeout=10):
    """Client handshake; returns (status, response header list, Conn or None)."""
    sock = socket.create_connection((host, port), timeout=timeout)
    key = base64.b64encode(os.urandom(16)).decode("ascii")
    lines = ["GET %s HTTP/1.1" % target, "Host: %s:%d" % (host, port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    lines += ["%s: %s" % (k, v) for k, v in headers]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    head_lines = head.decode("latin-1").split("\r\n")
    status = int(head_lines[0].split()[1]) if head_lines and len(head_lines[0].split()) > 1 else 0
    response_headers = []
    for line in head_lines[1:]:
        name, _, value = line.partition(":")
        response_headers.append((name.strip().lower(), value.strip()))
    if status != 101:
        sock.close()
        return status, response_headers, None
    accept = dict(response_headers).get("sec-websocket-accept")
    if accept != accept_key(key):
        sock.close()
        raise Closed("bad Sec-WebSocket-Accept")
    return status, response_headers, Conn(sock, client=True, pending=rest)
