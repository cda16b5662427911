"""Routes the daemon's pass-through and WebSocket bridge are exercised with.

/api/echo                 any method: what arrived (method, raw target, headers in order, body size and sha256)
/api/status/<code>        that status, two set-cookie headers and hop-by-hop headers that must not pass
/api/upload               POST: reads the body piece by piece; answers its size and sha256
/api/download?bytes=N     N bytes, streamed in 64 KiB chunks (&length=1 announces a content-length)
/api/slow?ms=N            answers after N ms
/api/sse?count=N&interval_ms=M&hold_ms=H
                          N server-sent events M ms apart, then holds the stream H ms before ending it
/api/events/post          POST {topic, data}: posts it to INTERNAL_EVENT_URL with the service token
                          (&token=<value> sends that instead) and answers the daemon's status and body
/api/ws/echo              WebSocket: echoes text and binary; the texts "handshake" (the handshake headers
                          as JSON), "close:<code>:<reason>" / "close" (close with / without code) and
                          "ping:<payload>" (send a ping) are commands; CRV_STANDIN_WS_LOG=<file> gets one
                          JSON line {close: [code or null, reason]} per close frame received
"""
import hashlib
import http.client
import json
import os
import time
import urllib.parse

from backend import wsproto


def _params(request):
    return {k: v[-1] for k, v in request.params.items()}


def echo(request):
    digest = hashlib.sha256()
    size = 0
    for piece in request.iter_body():
        digest.update(piece)
        size += len(piece)
    return 200, {
        "method": request.method,
        "target": request.target,
        "headers": [[k, v] for k, v in request.raw.headers.items()],
        "body_bytes": size,
        "body_sha256": digest.hexdigest(),
    }


def status(request):
    code = int(request.match.group(1))
    headers = [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("Keep-Alive", "timeout=5"),
               ("Proxy-Authenticate", "Basic"), ("Trailers", "x"), ("Upgrade", "foo"), ("X-Backend", "yes"),
               ("Access-Control-Allow-Origin", "http://backend.invalid")]
    return code, "status %d" % code, headers


def upload(request):
    digest = hashlib.sha256()
    size = 0
    for piece in request.iter_body():
        digest.update(piece)
        size += len(piece)
    return 200, {"bytes": size, "sha256": digest.hexdigest()}


def download(request):
    params = _params(request)
    total = int(params.get("bytes", "0"))
    chunk = bytes(range(256)) * 256  # 64 KiB
    if params.get("length") == "1":
        raw = request.raw
        raw.send_response_only(200)
        raw.send_header("Content-Type", "application/octet-stream")
        raw.send_header("Content-Length", str(total))
        raw.end_headers()
        left = total
        while left > 0:
            piece = chunk[:min(left, len(chunk))]
            raw.wfile.write(piece)
            left -= len(piece)
        raw.wfile.flush()
        request.responded = True
        return None
    stream = request.start_stream()
    left = total
    while left > 0:
        piece = chunk[:min(left, len(chunk))]
        stream.write(piece)
        left -= len(piece)
    stream.end()
    return None


def slow(request):
    time.sleep(int(_params(request).get("ms", "1000")) / 1000.0)
    return 200, {"slept": True}


def sse(request):
    params = _params(request)
    count = int(params.get("count", "3"))
    interval = int(params.get("interval_ms", "200")) / 1000.0
    hold = int(params.get("hold_ms", "0")) / 1000.0
    stream = request.start_sse()
    for i in range(count):
        stream.event({"n": i, "at": time.time()}, event="tick")
        if i + 1 < count:
            time.sleep(interval)
    time.sleep(hold)
    stream.end()
    return None


def post_event(request):
    url = urllib.parse.urlsplit(os.environ["INTERNAL_EVENT_URL"])
    token = _params(request).get("token", os.environ.get("CORVANE_SERVICE_TOKEN", ""))
    body = request.body
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    conn.request("POST", url.path or "/", body=body,
                 headers={"Content-Type": request.headers.get("Content-Type") or "application/json",
                          "X-Corvane-Service-Token": token})
    answer = conn.getresponse()
    data = answer.read().decode("utf-8", "replace")
    conn.close()
    return 200, {"status": answer.status, "body": data}


def _log_ws(entry):
    path = os.environ.get("CRV_STANDIN_WS_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def ws_echo(request):
    raw = request.raw
    key = request.headers.get("Sec-WebSocket-Key")
    if not key or (request.headers.get("Upgrade") or "").lower() != "websocket":
        return 400, "not a WebSocket upgrade"
    handshake = [[k, v] for k, v in raw.headers.items()]
    raw.send_response_only(101)
    raw.send_header("Upgrade", "websocket")
    raw.send_header("Connection", "Upgrade")
    raw.send_header("Sec-WebSocket-Accept", wsproto.accept_key(key))
    if os.environ.get("CRV_STANDIN_WS_SUBPROTOCOL"):
        raw.send_header("Sec-WebSocket-Protocol", os.environ["CRV_STANDIN_WS_SUBPROTOCOL"])
    raw.end_headers()
    raw.wfile.flush()
    request.responded = True
    raw.close_connection = True
    pending = bytes(raw.rfile.peek(0)) if hasattr(raw.rfile, "peek") else b""
    if pending:
        raw.rfile.read(len(pending))
    conn = wsproto.Conn(raw.connection, client=False, pending=pending)
    try:
        while True:
            opcode, payload = conn.read_message()
            if opcode == wsproto.CLOSE:
                code, reason = wsproto.parse_close(payload)
                _log_ws({"close": [code, reason]})
                conn.send_close(code, reason)
                return None
            if opcode == wsproto.PING:
                conn.send(wsproto.PONG, payload)
                continue
            if opcode == wsproto.PONG:
                conn.send(wsproto.TEXT, "pong:" + payload.decode("utf-8", "replace"))
                continue
            if opcode == wsproto.TEXT:
                text = payload.decode("utf-8")
                if text == "handshake":
                    conn.send(wsproto.TEXT, json.dumps({"path": request.target, "headers": handshake}))
                    continue
                if text.startswith("close"):
                    parts = text.split(":", 2)
                    if len(parts) == 1:
                        conn.send_close()
                    else:
                        conn.send_close(int(parts[1]), parts[2] if len(parts) > 2 else "")
                    try:
                        opcode, payload = conn.read_message()
                        if opcode == wsproto.CLOSE:
                            _log_ws({"close": list(wsproto.parse_close(payload))})
                    except wsproto.Closed:
                        pass
                    return None
                if text.startswith("ping:"):
                    conn.send(wsproto.PING, text[5:])
                    continue
            conn.send(opcode, payload)
    except (wsproto.Closed, OSError):
        return None


ROUTES = [
    ("*", r"/api/echo(/.*)?", echo),
    ("*", r"/api/status/(\d{3})", status),
    ("POST", r"/api/upload", upload),
    ("GET", r"/api/download", download),
    ("GET", r"/api/slow", slow),
    ("GET", r"/api/sse", sse),
    ("POST", r"/api/events/post", post_event),
    ("GET", r"/api/ws/echo", ws_echo),
]
