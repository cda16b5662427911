"""The node fragment writer (samples/write_store.mjs --serve) as a long-lived child.

Reading and writing the store's Parquet and Arrow IPC files is the one job of
the stand-in that the standard library cannot do; the independent npm writers
(apache-arrow, parquet-wasm) do it, one JSON line per request.
"""
import json
import os
import subprocess
import sys
import threading

WRITER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "samples", "write_store.mjs")


class WriterError(Exception):
    pass


class Writer:
    def __init__(self, script=WRITER):
        self.script = script
        self._proc = None
        self._lock = threading.Lock()
        self._seq = 0

    def available(self):
        return os.path.isfile(self.script)

    def _start(self):
        if not self.available():
            raise WriterError("fragment writer not found at %s" % self.script)
        # stderr goes to the daemon's log with the stand-in's own lines
        self._proc = subprocess.Popen(["node", self.script, "--serve"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=sys.stderr, cwd=os.path.dirname(self.script),
                                      start_new_session=False)

    def call(self, request):
        with self._lock:
            for attempt in (1, 2):
                if self._proc is None or self._proc.poll() is not None:
                    self._start()
                self._seq += 1
                request = dict(request, id=self._seq)
                try:
                    self._proc.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
                    self._proc.stdin.flush()
                    line = self._proc.stdout.readline()
                except (BrokenPipeError, OSError):
                    line = b""
                if line:
                    break
                self._proc = None  # it died: one fresh start
                if attempt == 2:
                    raise WriterError("fragment writer exited")
            answer = json.loads(line)
        if not answer.get("ok"):
            raise WriterError(answer.get("error") or "fragment writer failed")
        return answer

    def read(self, path):
        return self.call({"op": "read", "path": path})["rows"]

    def write(self, root, files):
        self.call({"op": "write", "root": root, "files": files})


WRITER_CHILD = Writer()
