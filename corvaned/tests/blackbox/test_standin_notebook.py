"""The stand-in's Lab kernel behind the real daemon, over the sample storage
root: code runs only for a valid bearer token and a JSON body, each user keeps
a namespace of their own, a cell that never ends is stopped at the time limit
and the next one runs in a fresh kernel, output past the cap comes back cut,
and `store.scan` reads the instances the user's clearance shows."""
import json
import os
import tempfile
import time
import unittest

from harness import ModuleCase, SharedDaemon, sample_store_daemon
from test_standin_routes import sign
from test_standin_store import ADA, BEN

SECRET = "standin-notebook-test-secret"
LIMIT_MS = 3000
CAP = 100_000


Shared = SharedDaemon(lambda shared: sample_store_daemon({"JWT_SECRET": SECRET,
                                                        "CRV_STANDIN_NOTEBOOK_TIMEOUT_MS": str(LIMIT_MS)}))
tearDownModule = Shared.close


class Notebook(ModuleCase):
    shared = Shared

    def token(self, account=ADA):
        return Shared.token(account)

    def call(self, method, path, body=None, token=ADA, content_type="application/json", timeout=60):
        headers = {}
        if token is not None:
            headers["Authorization"] = "Bearer " + (self.token(token) if isinstance(token, tuple) else token)
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            if content_type:
                headers["Content-Type"] = content_type
        status, _, payload = self.d.request(method, path, body=data, headers=headers, timeout=timeout)
        try:
            return status, json.loads(payload) if payload else None
        except ValueError:
            return status, payload

    def run_cell(self, code, account=ADA):
        status, body = self.call("POST", "/api/apps/notebook/execute", {"code": code, "cell_id": "cell-1"},
                                 token=account)
        self.assertEqual(status, 200, body)
        self.assertEqual(set(body), {"stdout", "stderr", "result", "error"})
        return body

    def test_code_runs_only_for_a_valid_token_and_a_json_body(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "ran")
            code = "open(%r, 'w').write('x')" % marker
            body = json.dumps({"code": code, "cell_id": "c"})
            expired = sign({"alg": "HS256"}, {"sub": ADA[0], "iat": 1, "exp": 2}, SECRET)
            forged = sign({"alg": "HS256"}, {"sub": ADA[0], "exp": int(time.time()) + 600}, "another-secret")
            refusals = [
                ("no token", None, "application/json", 401),
                ("expired token", expired, "application/json", 401),
                ("token signed with another secret", forged, "application/json", 401),
                ("text/plain body", ADA, "text/plain", 415),
                ("form body", ADA, "application/x-www-form-urlencoded", 415),
                ("no content type", ADA, None, 415),
            ]
            for name, token, kind, expected in refusals:
                with self.subTest(name):
                    status, _ = self.call("POST", "/api/apps/notebook/execute", body, token=token, content_type=kind)
                    self.assertEqual(status, expected)
            for path in ("reset", "completions"):
                self.assertEqual(self.call("POST", "/api/apps/notebook/" + path, {"prefix": "x"}, token=None)[0], 401)
            self.assertEqual(self.call("GET", "/api/apps/notebook/health", token=None)[0], 401)
            self.assertEqual(self.call("POST", "/api/apps/notebook/completions", "{}", content_type="text/plain")[0],
                             415)
            self.assertFalse(os.path.exists(marker))
            # the same request, properly made, does run: the refusals above were not a broken cell
            self.assertIsNone(self.run_cell(code)["error"])
            self.assertTrue(os.path.exists(marker))

    def test_cells_share_a_namespace_per_user_and_reset_clears_it(self):
        self.run_cell("shared_value = 41")
        self.assertEqual(self.run_cell("shared_value + 1")["result"], {"type": "text", "text": "42"})
        other = self.run_cell("shared_value", account=BEN)
        self.assertIn("NameError", other["error"])
        self.assertEqual(self.call("POST", "/api/apps/notebook/reset", b"")[0], 200)
        self.assertIn("NameError", self.run_cell("shared_value")["error"])
        self.assertEqual(self.call("GET", "/api/apps/notebook/health"), (200, {"kernel_alive": True}))

    def test_a_cell_that_never_ends_is_stopped_and_the_next_cell_runs(self):
        self.run_cell("before = 1")
        started = time.monotonic()
        answer = self.run_cell("while True:\n    pass")
        self.assertLess(time.monotonic() - started, LIMIT_MS / 1000 + 20)  # generous: a busy machine
        self.assertIn("timed out", answer["error"])
        after = self.run_cell("print('again'); 2 + 2")
        self.assertEqual((after["stdout"], after["result"], after["error"]), ("again\n", {"type": "text", "text": "4"},
                                                                              None))
        self.assertIn("NameError", self.run_cell("before")["error"])  # a fresh kernel

    def test_output_past_the_cap_comes_back_cut(self):
        answer = self.run_cell("import sys\nprint('a' * %d)\nsys.stderr.write('e' * %d)" % (CAP * 3, CAP + 5))
        for stream, letter in (("stdout", "a"), ("stderr", "e")):
            text = answer[stream]
            self.assertTrue(text.startswith(letter * CAP), stream)
            self.assertLess(len(text), CAP + 200, stream)
            self.assertIn("[output truncated after %d characters]" % CAP, text, stream)
        short = self.run_cell("print('a' * 10)")
        self.assertEqual(short["stdout"], "a" * 10 + "\n")

    def test_errors_and_writes_to_the_raw_descriptors(self):
        self.assertIn("SyntaxError", self.run_cell("def (")["error"])
        failed = self.run_cell("print('first')\n1 / 0")
        self.assertEqual(failed["stdout"], "first\n")
        self.assertTrue(failed["error"].startswith("Traceback"))
        self.assertIn("ZeroDivisionError: division by zero", failed["error"])
        # a cell writing straight to fd 1 cannot garble the kernel's answers
        self.assertEqual(self.run_cell("import os\nos.write(1, b'{not json}\\n')\n'ok'")["result"],
                         {"type": "text", "text": "'ok'"})
        self.assertIn("SystemExit", self.run_cell("raise SystemExit(3)")["error"])
        self.assertEqual(self.run_cell("'still here'")["result"]["text"], "'still here'")

    def test_scan_frames_and_result_helpers(self):
        frame = self.run_cell("store.scan(object_key='Person', of_branch='name').to_pandas()")
        result = frame["result"]
        self.assertEqual(result["type"], "dataframe", frame)
        self.assertEqual(result["columns"][:2], ["instance_type", "instance_id"])
        self.assertEqual(result["shape"], [len(result["data"]), len(result["columns"])])
        self.assertTrue(result["data"])
        self.assertEqual({row[0] for row in result["data"]}, {"Person"})
        # Ada sees every classification, Ben (level 2) fewer
        ada = {row[1] for row in result["data"]}
        ben = self.run_cell("[r['instance_id'] for r in store.scan('Person').to_dicts()]", account=BEN)["result"]
        self.assertEqual(ben["type"], "json")
        self.assertTrue(set(ben["data"]) < ada)
        one = self.run_cell("store.scan('Person', instance_id='p1').to_dicts()")["result"]["data"]
        self.assertEqual([(r["instance_type"], r["instance_id"]) for r in one], [("Person", "p1")])
        self.assertEqual(self.run_cell("len(store.scan(value_str='no value anywhere zz'))")["result"]["text"], "0")
        helpers = [
            ("vega_lite({'mark': 'bar'})", {"type": "vega-lite", "spec": {"mark": "bar"}}),
            ("html('<b>x</b>')", {"type": "html", "html": "<b>x</b>"}),
            ("image(b'\\x89PNG')", {"type": "image", "data": "iVBORw==", "format": "png"}),
            ("markdown('# T')", {"type": "markdown", "text": "# T"}),
            ("json_view({'a': [1, 2]})", {"type": "json", "data": {"a": [1, 2]}}),
            ("x = 1", None),
        ]
        for code, expected in helpers:
            with self.subTest(code=code):
                self.assertEqual(self.run_cell(code)["result"], expected)

    def test_completions_name_what_the_namespace_holds(self):
        self.run_cell("completion_probe = 1")
        status, body = self.call("POST", "/api/apps/notebook/completions", {"prefix": "completion_pr"})
        self.assertEqual((status, body), (200, {"completions": ["completion_probe"]}))
        _, body = self.call("POST", "/api/apps/notebook/completions", {"prefix": "store.sc"})
        self.assertEqual(body, {"completions": ["store.scan"]})
        self.assertEqual(self.call("POST", "/api/apps/notebook/completions", {"prefix": 3})[0], 422)
        self.assertEqual(self.call("POST", "/api/apps/notebook/execute", {"cell_id": "x"})[0], 422)


if __name__ == "__main__":
    unittest.main()
