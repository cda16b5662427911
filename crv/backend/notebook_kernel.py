"""One user's Lab kernel: a child process that keeps that user's Python
namespace between cells. Started by backend/routes/notebook.py as
`python3 -I notebook_kernel.py <request fd> <answer fd>`; its own stdin,
stdout and stderr lead nowhere, so nothing a cell prints or writes to fd 1
can garble the answers.

Requests and answers are one JSON object per line:
  {"op": "execute", "code", "instances"} -> {stdout, stderr, result, error}
  {"op": "complete", "prefix"}           -> {completions}
  {"op": "ping"}                         -> {ok: true}
`instances` is the user's view of the store at the time of the request
(records {instance_type, instance_id, object_key, leaves: [[petiole, branch, [values]]]}),
which `store.scan` reads. Standard library only: pandas is used by
`to_pandas()` when it happens to be installed, else a small frame answers.
"""
import ast
import base64
import builtins
import io
import json
import keyword
import os
import sys
import threading
import time
import traceback

OUTPUT_CAP = 100_000        # characters kept of each of stdout and stderr
TEXT_CAP = 100_000          # characters kept of a result's text
ROW_CAP = 500               # rows of a table sent to the page
RESULT_CAP = 8 * 1024 * 1024  # bytes of one result's JSON
CELL = "<cell>"


class CappedText(io.TextIOBase):
    """A text stream keeping its first `cap` characters and noting that more came."""

    def __init__(self, cap=OUTPUT_CAP):
        self.cap = cap
        self.parts = []
        self.size = 0
        self.cut = False

    def writable(self):
        return True

    def write(self, text):
        if not isinstance(text, str):
            raise TypeError("write() argument must be str, not %s" % type(text).__name__)
        room = self.cap - self.size
        if len(text) > room:
            self.cut = True
            text = text[:max(room, 0)]
        if text:
            self.parts.append(text)
            self.size += len(text)
        return len(text)

    def getvalue(self):
        text = "".join(self.parts)
        if self.cut:
            text += "\n[output truncated after %d characters]" % self.cap
        return text


# --- frames ----------------------------------------------------------------------
class Frame:
    """A small table: named columns over rows of values (what `to_pandas()` gives without pandas)."""

    def __init__(self, columns, rows):
        self.columns = list(columns)
        self.rows = [list(r) for r in rows]

    @classmethod
    def from_dicts(cls, records):
        columns = []
        for rec in records:
            for name in rec:
                if name not in columns:
                    columns.append(name)
        return cls(columns, [[rec.get(c) for c in columns] for rec in records])

    @property
    def shape(self):
        return (len(self.rows), len(self.columns))

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, column):
        if isinstance(column, list):
            idx = [self.columns.index(c) for c in column]
            return Frame(column, [[r[i] for i in idx] for r in self.rows])
        i = self.columns.index(column)
        return [r[i] for r in self.rows]

    def head(self, n=5):
        return Frame(self.columns, self.rows[:n])

    def to_dicts(self):
        return [dict(zip(self.columns, r)) for r in self.rows]

    def to_pandas(self):
        try:
            import pandas
        except ImportError:
            return Frame(self.columns, self.rows)
        return pandas.DataFrame(self.rows, columns=self.columns)

    def __repr__(self):
        widths = [len(str(c)) for c in self.columns]
        shown = self.rows[:20]
        for r in shown:
            widths = [max(w, len(str(v))) for w, v in zip(widths, r)]
        lines = ["  ".join(str(c).ljust(w) for c, w in zip(self.columns, widths))]
        lines += ["  ".join(str(v).ljust(w) for v, w in zip(r, widths)) for r in shown]
        if len(self.rows) > len(shown):
            lines.append("... %d rows" % len(self.rows))
        return "\n".join(lines)


class InstanceFrame(Frame):
    """What `store.scan` answers: one row per instance, a column per leaf."""


class Store:
    def __init__(self):
        self.instances = []

    def scan(self, object_key=None, instance_id=None, of_branch=None, value_str=None):
        """Instances of the type (`object_key`: type name or object key) with the id, holding a leaf
        of the branch (name or branch) whose values contain `value_str` (ignoring case)."""
        wanted = value_str.lower() if isinstance(value_str, str) else None
        records = []
        for rec in self.instances:
            if object_key and object_key not in (rec["instance_type"], rec["object_key"]):
                continue
            if instance_id and rec["instance_id"] != instance_id:
                continue
            leaves = rec["leaves"]
            if of_branch:
                leaves = [l for l in leaves if of_branch in (l[0], l[1])]
                if not leaves:
                    continue
            if wanted is not None and not any(wanted in v.lower() for l in leaves for v in l[2]):
                continue
            row = {"instance_type": rec["instance_type"], "instance_id": rec["instance_id"]}
            for petiole, _branch, values in rec["leaves"]:
                row[petiole] = values[0] if len(values) == 1 else list(values)
            records.append(row)
        frame = Frame.from_dicts(records)
        return InstanceFrame(frame.columns, frame.rows)

    def __repr__(self):
        return "<store: %d instances>" % len(self.instances)


# --- rich results ----------------------------------------------------------------
class Rich:
    def __init__(self, payload):
        self.payload = payload

    def __repr__(self):
        return "<%s result>" % self.payload["type"]


def vega_lite(spec):
    """A Vega-Lite chart drawn under the cell."""
    return Rich({"type": "vega-lite", "spec": spec})


def html(text):
    """An HTML document shown in a sandboxed frame under the cell."""
    return Rich({"type": "html", "html": str(text)})


def image(data, format="png"):
    """An image: bytes, or their base64 text; format png, jpeg, gif or svg."""
    if isinstance(data, (bytes, bytearray)):
        data = base64.b64encode(bytes(data)).decode("ascii")
    return Rich({"type": "image", "data": str(data), "format": str(format)})


def markdown(text):
    return Rich({"type": "markdown", "text": str(text)})


def json_view(data):
    return Rich({"type": "json", "data": data})


def _cap_text(text):
    return text if len(text) <= TEXT_CAP else text[:TEXT_CAP] + "\n[truncated after %d characters]" % TEXT_CAP


def _table(columns, rows, total):
    return {"type": "dataframe", "columns": [str(c) for c in columns],
            "data": [[_plain(v) for v in r] for r in rows[:ROW_CAP]], "shape": [total, len(columns)]}


def _plain(value):
    """A table cell as JSON can carry it."""
    if value is None or isinstance(value, (str, bool, int)):
        return value
    if isinstance(value, float):
        return value if value == value and value not in (float("inf"), float("-inf")) else repr(value)
    try:
        json.dumps(value)
        return value
    except (TypeError, ValueError):
        return repr(value)


def to_result(value):
    if value is None:
        return None
    if isinstance(value, Rich):
        return value.payload
    if isinstance(value, Frame):
        return _table(value.columns, value.rows, len(value.rows))
    module = type(value).__module__ or ""
    if module.startswith("pandas") and hasattr(value, "columns") and hasattr(value, "values"):
        return _table(list(value.columns), value.head(ROW_CAP).values.tolist(), int(value.shape[0]))
    if isinstance(value, (dict, list)) and not isinstance(value, bool):
        try:
            json.dumps(value, allow_nan=False)
            return {"type": "json", "data": value}
        except (TypeError, ValueError):
            pass
    return {"type": "text", "text": _cap_text(repr(value))}


# --- running cells ---------------------------------------------------------------
def _error_text(exc):
    """The exception with the frames of the cell itself, not the kernel's."""
    tb = exc.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename != CELL:
        tb = tb.tb_next
    return "".join(traceback.format_exception(type(exc), exc, tb)).rstrip()


def execute(namespace, code):
    out, err = CappedText(), CappedText()
    result = error = None
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        tree = ast.parse(code, CELL, "exec")
        last = None
        if tree.body and isinstance(tree.body[-1], ast.Expr):
            last = ast.Expression(tree.body.pop().value)
        exec(compile(tree, CELL, "exec"), namespace)
        if last is not None:
            value = eval(compile(last, CELL, "eval"), namespace)
            namespace["_"] = value
            result = to_result(value)
    except SyntaxError as exc:
        error = "".join(traceback.format_exception_only(type(exc), exc)).rstrip()
    except BaseException as exc:  # a cell's SystemExit or KeyboardInterrupt ends the cell, not the kernel
        error = _error_text(exc)
    finally:
        sys.stdout, sys.stderr = saved
    if result is not None:
        try:
            size = len(json.dumps(result))
        except (TypeError, ValueError) as exc:
            result, error = None, error or "Result cannot be sent: %s" % exc
        else:
            if size > RESULT_CAP:
                result = None
                error = error or "Result too large to send (%d bytes, at most %d)" % (size, RESULT_CAP)
    return {"stdout": out.getvalue(), "stderr": err.getvalue(), "result": result, "error": error}


def complete(namespace, prefix):
    head, dot, tail = prefix.rpartition(".")
    if dot:
        obj = None
        parts = head.split(".")
        if parts[0] in namespace or hasattr(builtins, parts[0]):
            obj = namespace.get(parts[0], getattr(builtins, parts[0], None))
            for part in parts[1:]:
                obj = getattr(obj, part, None)
        names = [n for n in dir(obj)] if obj is not None else []
        stem = head + "."
    else:
        names = list(namespace) + dir(builtins) + keyword.kwlist
        stem = ""
    hide_private = not tail.startswith("_")
    found = sorted({stem + n for n in names if n.startswith(tail) and not (hide_private and n.startswith("_"))})
    return {"completions": found[:100]}


def new_namespace(store):
    return {"__name__": "__main__", "__builtins__": builtins, "store": store, "Frame": Frame,
            "vega_lite": vega_lite, "html": html, "image": image, "markdown": markdown, "json_view": json_view}


def _watch_parent(parent):
    # the kernel may be busy in a cell when the backend goes away: leave then, whatever the cell does
    while os.getppid() == parent:
        time.sleep(1)
    os._exit(0)


def main(argv):
    requests = os.fdopen(int(argv[1]), "rb", buffering=0)
    answers = os.fdopen(int(argv[2]), "wb", buffering=0)
    threading.Thread(target=_watch_parent, args=(os.getppid(),), daemon=True).start()
    store = Store()
    namespace = new_namespace(store)
    reader = io.BufferedReader(requests)
    while True:
        line = reader.readline()
        if not line:
            return 0
        try:
            request = json.loads(line)
        except ValueError:
            answer = {"error": "bad request"}
        else:
            op = request.get("op")
            if op == "execute":
                store.instances = request.get("instances") or []
                answer = execute(namespace, request.get("code") or "")
            elif op == "complete":
                answer = complete(namespace, request.get("prefix") or "")
            else:
                answer = {"ok": True}
        answers.write(json.dumps(answer).encode("utf-8") + b"\n")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
