"""The stand-in backend's document route, form descriptions and workspace name
rules, behind the real daemon: GET /api/artifact/<stored name>?store=<id>
serves a store's files with their content type and no token, and no stored
name or store id reaches outside the store's folder; GET /api/form answers
without a token, as the page asks for it; POST /api/zentha/stores refuses a
blank or taken name with 422 {detail}."""
import json
import os
import shutil
import sys
import unittest

from harness import BACKEND_DIR, SOURCE_DIR, ModuleCase, SharedDaemon, sample_store_daemon

sys.path.insert(0, BACKEND_DIR)
from backend.routes import artifacts  # noqa: E402

SAMPLE_ARTIFACTS = os.path.join(SOURCE_DIR, "samples", "artifacts")


def start(shared):
    # A copy of the sample documents with a secret beside the store folders and a link pointing at it.
    shared.root = os.path.join(shared.tmp, "root")
    shutil.copytree(SAMPLE_ARTIFACTS, shared.root)
    with open(os.path.join(shared.tmp, "secret.txt"), "w") as f:
        f.write("outside")
    with open(os.path.join(shared.root, "default-secret.txt"), "w") as f:
        f.write("another store's neighbour")
    os.symlink(os.path.join(shared.tmp, "secret.txt"), os.path.join(shared.root, "default", "link.txt"))
    return sample_store_daemon({"JWT_SECRET": "artifact-test-secret", "CRV_STANDIN_ARTIFACTS": shared.root})


Shared = SharedDaemon(start)
tearDownModule = Shared.close


class Case(ModuleCase):
    shared = Shared

    def call(self, method, path, body=None, token=True):
        headers = {}
        if token:
            headers["Authorization"] = "Bearer " + Shared.token()
        data = None
        if body is not None:
            data = json.dumps(body)
            headers["Content-Type"] = "application/json"
        status, hdrs, payload = self.d.request(method, path, body=data, headers=headers, timeout=30)
        return status, {k.lower(): v for k, v in hdrs}, payload


class Artifacts(Case):
    def test_a_stored_document_comes_back_with_its_type_and_no_token(self):
        with open(os.path.join(SAMPLE_ARTIFACTS, "default", "vault", "model-card.md"), "rb") as f:
            want = f.read()
        for path in ("/api/artifact/vault%2Fmodel-card.md?store=default", "/api/artifact/vault/model-card.md",
                     "/api/artifact/vault%2Fmodel-card.md"):
            with self.subTest(path=path):
                status, headers, payload = self.call("GET", path, token=False)
                self.assertEqual((status, payload), (200, want))
                self.assertEqual(headers["content-type"], "text/markdown; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
        status, _, payload = self.call("GET", "/api/artifact/survey-notes.txt?store=fieldwork", token=False)
        self.assertEqual((status, payload[:13]), (200, b"Spring survey"))

    def test_missing_names_and_names_that_leave_the_folder_are_404(self):
        for path in (
            "/api/artifact/vault%2Fnothing.md",
            "/api/artifact/survey-notes.txt",  # another store's file
            "/api/artifact/..%2Fsecret.txt",
            "/api/artifact/..%2F..%2Fsecret.txt",
            "/api/artifact/vault%2F..%2F..%2F..%2Fsecret.txt",
            "/api/artifact/%2E%2E%2F%2E%2E%2Fsecret.txt",
            "/api/artifact/%2Fetc%2Fpasswd",
            "/api/artifact/link.txt",
            "/api/artifact/vault",
            "/api/artifact/model-card.md?store=..",
            "/api/artifact/secret.txt?store=..%2F..",
            "/api/artifact/default-secret.txt?store=.",
            "/api/artifact/x%00.md",
        ):
            with self.subTest(path=path):
                status, _, payload = self.call("GET", path, token=False)
                self.assertEqual(status, 404, payload)
                self.assertNotIn(b"outside", payload)
                self.assertNotIn(b"neighbour", payload)

    def test_the_path_rule_itself(self):
        # The daemon may tidy a path before the stand-in sees it; the rule holds on its own too.
        os.environ["CRV_STANDIN_ARTIFACTS"] = Shared.root
        try:
            ok = os.path.join(os.path.realpath(Shared.root), "default", "vault", "model-card.md")
            self.assertEqual(artifacts.artifact_path("default", "vault/model-card.md"), ok)
            for store, name in (("default", "../default-secret.txt"), ("default", "vault/../../default-secret.txt"),
                                ("default", "/etc/passwd"), ("default", "link.txt"), ("default", "vault//model-card.md"),
                                ("default", "vault\\..\\..\\x"), ("..", "default-secret.txt"),
                                ("default/vault", "model-card.md"), ("default", "./vault/model-card.md"),
                                ("default", "")):
                with self.subTest(store=store, name=name):
                    self.assertIsNone(artifacts.artifact_path(store, name))
        finally:
            del os.environ["CRV_STANDIN_ARTIFACTS"]


class Forms(Case):
    def test_a_form_description_needs_no_token(self):
        status, headers, payload = self.call("GET", "/api/form?type=Document", token=False)
        self.assertEqual(status, 200, payload)
        self.assertIn("title", [f["name"] for f in json.loads(payload)["fields"]])
        status, _, payload = self.call("GET", "/api/form?type=Document", token=False)
        self.assertEqual(status, 200)
        status, _, _ = self.d.request("GET", "/api/form?type=Document", headers={"If-None-Match": headers["etag"]})
        self.assertEqual(status, 304)
        # instance data still wants a token
        self.assertEqual(self.call("GET", "/api/instance-ids", token=False)[0], 401)


class StoreNames(Case):
    def test_blank_or_taken_names_are_refused(self):
        status, _, payload = self.call("POST", "/api/zentha/stores", {"name": "Harbour Team"})
        self.assertEqual(status, 200, payload)
        answer = json.loads(payload)
        self.assertIn({"id": "harbour-team", "label": "Harbour Team", "active": False}, answer["stores"])
        for name, detail in (("", "Store name is required"), ("   ", "Store name is required"),
                             ("Harbour Team", 'A store named "Harbour Team" exists'),
                             ("harbour team", 'A store named "harbour team" exists'),
                             ("Default", 'A store named "Default" exists'),
                             ("Field office", 'A store named "Field office" exists'),
                             ("agents", 'Store name "agents" gives no usable id'),
                             ("!!!", 'Store name "!!!" gives no usable id')):
            with self.subTest(name=name):
                status, _, payload = self.call("POST", "/api/zentha/stores", {"name": name})
                self.assertEqual((status, json.loads(payload)), (422, {"detail": detail}))
        status, _, payload = self.call("GET", "/api/zentha/stores")
        ids = [s["id"] for s in json.loads(payload)["stores"]]
        self.assertEqual(ids.count("harbour-team"), 1)
        self.assertNotIn("agents", ids)


if __name__ == "__main__":
    unittest.main()
