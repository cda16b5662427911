"""Realtime voice sessions: a session request, then a WebSocket that takes the
microphone as audio frames and answers with transcripts and generated speech.

POST /api/voice/sessions?mode=stream&rt_provider=<p>&agent_id=<id>[&conv_id=<id>]
                          (bearer token) -> {session_id}; the session id is what the socket presents
WS   /api/voice/sessions/<session_id>/stream
     from the page:       {"type": "audio", "data": <base64 16-bit PCM, 24 kHz mono>}
     to the page:         transcript {role, text}, transcript_delta {delta}, audio {data}, error {message}

There is no speech provider behind the stand-in. Once the first audio frame has
arrived the stream answers with a fixed exchange: a frame that is not JSON, one
of a type the page does not read, the user's transcript, the agent's transcript
in deltas, 1.5 s of a generated tone in three chunks, and the agent's final
transcript. The agent id picks other scenarios:
  voice-500             the session request answers 500
  voice-no-session      the session request answers without a session_id
  voice-gone            the session id it answers is unknown: the stream closes with 4404
  voice-misconfigured   the stream closes with 4503 at once
  voice-error           the stream answers its first audio frame with an error frame only

Test-only (CRV_STANDIN_TEST_ROUTES=1):
GET /api/_test/voice/sessions -> {sessions: [{session_id, agent_id, rt_provider, conv_id, audio_frames,
                                  audio_bytes, bad_frames, closed}]} in creation order; closed is
                                  [code, reason] of the page's close frame, else null
"""
import base64
import binascii
import json
import math
import secrets
import struct
import threading

from backend import standin, validate, wsproto
from backend.routes.auth import require_staff

SAMPLE_RATE = 24000
CHUNK_SECONDS = 0.5
CHUNKS = 3
TONE_HZ = 440.0
MAX_SESSIONS = 200

USER_TEXT = "Hello from the microphone"
AGENT_DELTAS = ("Hi there, ", "I can ", "hear you.")
AGENT_TEXT = "Hi there, I can hear you."
ERROR_TEXT = "Voice provider rate limit reached"

_lock = threading.Lock()
_sessions = {}  # session_id -> record, in creation order


@standin.on_reset
def _reset():
    with _lock:
        _sessions.clear()


def _param(request, name):
    values = request.params.get(name)
    return values[-1] if values else None


def create_session(request):
    require_staff(request)
    if _param(request, "mode") != "stream":
        raise validate.unprocessable(["query", "mode"], "Input should be 'stream'", "literal_error")
    agent_id = (_param(request, "agent_id") or "").strip()
    if not agent_id:
        raise validate.unprocessable(["query", "agent_id"], "Field required", "missing")
    if agent_id == "voice-500":
        return 500, {"detail": "Voice provider unavailable"}
    if agent_id == "voice-no-session":
        return 200, {"ok": True}
    session_id = "vs-" + secrets.token_hex(16)
    if agent_id == "voice-gone":
        return 200, {"session_id": session_id}
    record = {"session_id": session_id, "agent_id": agent_id, "rt_provider": _param(request, "rt_provider"),
              "conv_id": _param(request, "conv_id"), "audio_frames": 0, "audio_bytes": 0, "bad_frames": 0,
              "closed": None}
    with _lock:
        while len(_sessions) >= MAX_SESSIONS:
            _sessions.pop(next(iter(_sessions)))
        _sessions[session_id] = record
    return 200, {"session_id": session_id}


def tone_chunk(index):
    """Chunk `index` of the agent's speech: a soft tone as base64 16-bit PCM."""
    count = int(SAMPLE_RATE * CHUNK_SECONDS)
    start = index * count
    samples = [int(0.3 * 32767 * math.sin(2 * math.pi * TONE_HZ * (start + i) / SAMPLE_RATE)) for i in range(count)]
    return base64.b64encode(struct.pack("<%dh" % count, *samples)).decode("ascii")


def _reply_frames():
    frames = ["not a JSON frame {", {"type": "session.updated", "text": "ignored"},
              {"type": "transcript", "role": "user", "text": USER_TEXT}]
    frames += [{"type": "transcript_delta", "delta": d} for d in AGENT_DELTAS]
    frames += [{"type": "audio", "data": tone_chunk(i)} for i in range(CHUNKS)]
    frames.append({"type": "transcript", "role": "assistant", "text": AGENT_TEXT})
    return frames


def _audio_bytes(payload):
    """Decoded size of a well-formed audio frame, else None."""
    try:
        frame = json.loads(payload.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(frame, dict) or frame.get("type") != "audio" or not isinstance(frame.get("data"), str):
        return None
    try:
        data = base64.b64decode(frame["data"], validate=True)
    except (binascii.Error, ValueError):
        return None
    return len(data) if data and len(data) % 2 == 0 else None


def _upgrade(request):
    """Answers the WebSocket handshake; the connection, or None after a 400."""
    raw = request.raw
    key = request.headers.get("Sec-WebSocket-Key")
    if not key or (request.headers.get("Upgrade") or "").lower() != "websocket":
        request.respond(400, "not a WebSocket upgrade")
        return None
    raw.send_response_only(101)
    raw.send_header("Upgrade", "websocket")
    raw.send_header("Connection", "Upgrade")
    raw.send_header("Sec-WebSocket-Accept", wsproto.accept_key(key))
    raw.end_headers()
    raw.wfile.flush()
    request.responded = True
    raw.close_connection = True
    # what the client sent right after its handshake is already buffered; a
    # blocking peek would wait for the client, which waits for us
    sock = raw.connection
    timeout = sock.gettimeout()
    sock.settimeout(0)
    try:
        pending = bytes(raw.rfile.peek(0))
    except BlockingIOError:
        pending = b""
    finally:
        sock.settimeout(timeout)
    if pending:
        raw.rfile.read(len(pending))
    return wsproto.Conn(raw.connection, client=False, pending=pending)


def _close(conn, code, reason=""):
    conn.send_close(code, reason)
    try:
        while conn.read_message()[0] != wsproto.CLOSE:
            pass
    except (wsproto.Closed, OSError):
        pass


def stream(request):
    conn = _upgrade(request)
    if conn is None:
        return None
    with _lock:
        record = _sessions.get(request.match.group(1))
    try:
        if record is None:
            _close(conn, 4404)
            return None
        if record["agent_id"] == "voice-misconfigured":
            _close(conn, 4503)
            return None
        answered = False
        while True:
            opcode, payload = conn.read_message()
            if opcode == wsproto.CLOSE:
                code, reason = wsproto.parse_close(payload)
                with _lock:
                    record["closed"] = [code, reason]
                if code is None:
                    conn.send_close()
                else:
                    conn.send_close(code)
                return None
            if opcode == wsproto.PING:
                conn.send(wsproto.PONG, payload)
                continue
            if opcode != wsproto.TEXT:
                continue
            size = _audio_bytes(payload)
            with _lock:
                if size is None:
                    record["bad_frames"] += 1
                else:
                    record["audio_frames"] += 1
                    record["audio_bytes"] += size
            if size is None or answered:
                continue
            answered = True
            if record["agent_id"] == "voice-error":
                conn.send(wsproto.TEXT, json.dumps({"type": "error", "message": ERROR_TEXT}))
                continue
            for frame in _reply_frames():
                conn.send(wsproto.TEXT, frame if isinstance(frame, str) else json.dumps(frame))
    except (wsproto.Closed, OSError):
        return None


def sessions(request):
    with _lock:
        return 200, {"sessions": [dict(r) for r in _sessions.values()]}


ROUTES = [
    ("POST", r"/api/voice/sessions", create_session),
    ("GET", r"/api/voice/sessions/([^/]+)/stream", stream),
]
if standin.test_routes_enabled():
    ROUTES.append(("GET", r"/api/_test/voice/sessions", sessions))
