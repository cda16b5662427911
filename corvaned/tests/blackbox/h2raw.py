"""A bare HTTP/2 client over a socket, for shaping frames and header blocks
that a well-behaved client library would never send. Header blocks are built
by hand (hpack_* helpers) or with hpack.Encoder; answers are decoded with
hpack.Decoder."""
import socket
import struct
import time

import hpack

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
CANCEL = 0x8


def frame(kind, flags, stream, payload=b""):
    return struct.pack("!I", len(payload))[1:] + bytes([kind, flags]) + struct.pack("!I", stream) + payload


def hpack_int(value, prefix_bits, first_byte_flags):
    """RFC 7541 integer with an N-bit prefix."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first_byte_flags | value])
    out = bytearray([first_byte_flags | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_string(text):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return hpack_int(len(data), 7, 0) + data


def hpack_indexed(index):
    return hpack_int(index, 7, 0x80)


def hpack_literal_indexed_name(name_index, value, incremental=True):
    """A literal value under a static-table name; with `incremental` it enters the dynamic table."""
    if incremental:
        return hpack_int(name_index, 6, 0x40) + hpack_string(value)
    return hpack_int(name_index, 4, 0x00) + hpack_string(value)


def request_head(path, method_index=2):
    """:method GET (static 2) or POST (3), :scheme http, :path, :authority; nothing enters the table."""
    return (hpack_indexed(method_index) + hpack_indexed(6) + hpack_literal_indexed_name(4, path, False)
            + hpack_literal_indexed_name(1, "localhost", False))


class Conn:
    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(PREFACE + frame(SETTINGS, 0, 0))
        self.buf = b""
        self.decoder = hpack.Decoder()
        self.decoder.max_header_list_size = 1 << 20
        self.server_settings = {}
        self.encoder = hpack.Encoder()
        self.next_id = 1

    def close(self):
        self.sock.close()

    def new_stream(self):
        sid = self.next_id
        self.next_id += 2
        return sid

    def send_block(self, stream, block, end_stream=True, max_frame=16384):
        """HEADERS (+ CONTINUATION) carrying `block`."""
        pieces = [block[i:i + max_frame] for i in range(0, len(block), max_frame)] or [b""]
        out = bytearray()
        for i, piece in enumerate(pieces):
            last = i == len(pieces) - 1
            if i == 0:
                flags = (END_STREAM if end_stream else 0) | (END_HEADERS if last else 0)
                out += frame(HEADERS, flags, stream, piece)
            else:
                out += frame(CONTINUATION, END_HEADERS if last else 0, stream, piece)
        self.sock.sendall(bytes(out))

    def request(self, headers, end_stream=True):
        """A request whose header list goes through the connection's HPACK encoder; returns its stream id."""
        sid = self.new_stream()
        self.send_block(sid, self.encoder.encode(headers), end_stream)
        return sid

    def reset(self, stream, code=CANCEL):
        self.sock.sendall(frame(RST_STREAM, 0, stream, struct.pack("!I", code)))

    def _read_exact(self, n, deadline):
        while len(self.buf) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("connection closed by the daemon")
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_frame(self, deadline):
        head = self._read_exact(9, deadline)
        length = struct.unpack("!I", b"\0" + head[:3])[0]
        kind, flags = head[3], head[4]
        stream = struct.unpack("!I", head[5:9])[0] & 0x7FFFFFFF
        payload = self._read_exact(length, deadline)
        if kind == SETTINGS and not flags & ACK:
            for i in range(0, len(payload), 6):
                key, value = struct.unpack("!HI", payload[i:i + 6])
                self.server_settings[key] = value
            self.sock.sendall(frame(SETTINGS, ACK, 0))
        elif kind == PING and not flags & ACK:
            self.sock.sendall(frame(PING, ACK, 0, payload))
        return kind, flags, stream, payload

    def answer(self, stream, timeout=10.0, first_data=False):
        """("headers", status, [(name, value)], body) or ("rst", code) for `stream`; with
        `first_data`, as soon as a piece of its body arrived."""
        deadline = time.monotonic() + timeout
        status, fields, body, block = None, [], b"", b""
        while True:
            kind, flags, sid, payload = self.read_frame(deadline)
            if kind in (HEADERS, CONTINUATION):
                if kind == HEADERS:
                    pad = payload[0] if flags & 0x8 else 0
                    start = (1 if flags & 0x8 else 0) + (5 if flags & 0x20 else 0)
                    payload = payload[start:len(payload) - pad]
                block += payload
                if flags & END_HEADERS:
                    # every block is decoded, in order, to keep the table in step
                    decoded = self.decoder.decode(block)
                    block = b""
                    if sid == stream:
                        fields = [(k if isinstance(k, str) else k.decode(), v if isinstance(v, str) else v.decode())
                                  for k, v in decoded]
                        status = int(dict(fields)[":status"])
                if sid == stream and kind == HEADERS and flags & END_STREAM:
                    return "headers", status, fields, body
            elif kind == DATA and sid == stream:
                body += payload
                if payload:
                    update = frame(WINDOW_UPDATE, 0, 0, struct.pack("!I", len(payload)))
                    if not flags & END_STREAM:
                        update += frame(WINDOW_UPDATE, 0, stream, struct.pack("!I", len(payload)))
                    self.sock.sendall(update)
                if flags & END_STREAM or (first_data and body):
                    return "headers", status, fields, body
            elif kind == RST_STREAM and sid == stream:
                return "rst", struct.unpack("!I", payload)[0]
            elif kind == GOAWAY:
                raise ConnectionError("GOAWAY from the daemon")

    def settings(self, timeout=5.0):
        """The daemon's SETTINGS, once they arrived."""
        deadline = time.monotonic() + timeout
        while not self.server_settings:
            self.read_frame(deadline)
        return self.server_settings
