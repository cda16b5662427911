"""Files the composer attaches and the speech it records.

POST /api/artifact/upload {base64, filename, mime}
    → {ok: true, stored_name, filename, mime, size}
    The bytes are stored under a name of our own (a random id and the file's
    extension when it is a short alphanumeric one): the client's file name is
    kept as text only and never becomes part of a path.
POST /api/voice/transcribe (multipart/form-data with a "file" part) → {text}
    The answer is CRV_STANDIN_TRANSCRIPT, else a fixed sentence.

Uploads go to CRV_STANDIN_UPLOADS, else a temporary folder of this process.
Bad bodies answer 422 {detail: [...]}; a file over 25 MiB answers 413.
"""
import base64
import binascii
import email.parser
import email.policy
import os
import re
import tempfile
import threading
import uuid

from backend import validate
from backend.app import HTTPError

MAX_FILE = 25 * 1024 * 1024
# base64 grows the bytes by a third; the JSON around them is small
MAX_UPLOAD_BODY = MAX_FILE * 4 // 3 + 64 * 1024
MAX_AUDIO_BODY = MAX_FILE + 64 * 1024
DEFAULT_TRANSCRIPT = "Hello from the microphone"
_EXT = re.compile(r"[A-Za-z0-9]{1,10}")

_lock = threading.Lock()
_folder = [None]


def uploads_folder():
    configured = os.environ.get("CRV_STANDIN_UPLOADS")
    if configured:
        os.makedirs(configured, exist_ok=True)
        return configured
    with _lock:
        if _folder[0] is None:
            _folder[0] = tempfile.mkdtemp(prefix="crv-standin-uploads-")
        return _folder[0]


def _check_length(request, limit):
    try:
        length = int(request.headers.get("Content-Length") or 0)
    except ValueError:
        length = 0
    if length > limit:
        raise HTTPError(413, {"detail": "File too large"})


def stored_name_for(filename):
    """A fresh name of our own, keeping only a plain extension of the client's name."""
    base = os.path.basename(filename.replace("\\", "/"))
    dot = base.rfind(".")
    ext = base[dot + 1:] if dot > 0 else ""
    suffix = "." + ext.lower() if _EXT.fullmatch(ext) else ""
    return "upload-%s%s" % (uuid.uuid4().hex, suffix)


def upload(request):
    _check_length(request, MAX_UPLOAD_BODY)
    body = validate.json_body(request, required=("base64", "filename"),
                              types={"base64": (str, "string"), "filename": (str, "string"), "mime": (str, "string")})
    filename = body["filename"].strip()
    if not filename:
        raise validate.unprocessable(["body", "filename"], "File name is empty", "value_error")
    content = body["base64"]
    # the chat composer sends what the browser reads a file as: a data address around the base64 text
    if content.startswith("data:") and ";base64," in content[:200]:
        content = content[content.index(";base64,") + len(";base64,"):]
    try:
        data = base64.b64decode(content, validate=True)
    except (binascii.Error, ValueError):
        raise validate.unprocessable(["body", "base64"], "Invalid base64 data", "value_error")
    if len(data) > MAX_FILE:
        raise HTTPError(413, {"detail": "File too large"})
    mime = (body.get("mime") or "").strip() or "application/octet-stream"
    stored = stored_name_for(filename)
    folder = uploads_folder()
    tmp = os.path.join(folder, ".%s.part" % stored)
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(folder, stored))
    return 200, {"ok": True, "stored_name": stored, "filename": filename, "mime": mime, "size": len(data)}


def multipart_file(content_type, body, field="file"):
    """The bytes and type of one part of a multipart/form-data body, or None."""
    if not content_type.lower().startswith("multipart/form-data"):
        return None
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1", "replace")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        return None
    for part in message.iter_parts():
        if part.get_param("name", header="content-disposition") == field:
            return part.get_payload(decode=True) or b"", part.get_content_type()
    return None


def transcribe(request):
    _check_length(request, MAX_AUDIO_BODY)
    found = multipart_file(request.headers.get("Content-Type") or "", request.body)
    if found is None:
        raise validate.unprocessable(["body", "file"], "Field required", "missing")
    audio, _mime = found
    if not audio:
        raise validate.unprocessable(["body", "file"], "The audio file is empty", "value_error")
    return 200, {"text": os.environ.get("CRV_STANDIN_TRANSCRIPT") or DEFAULT_TRANSCRIPT}


ROUTES = [
    ("POST", r"/api/artifact/upload", upload),
    ("POST", r"/api/voice/transcribe", transcribe),
]
