"""The stand-in's first run: before any User exists, onboarding's routes answer without a token; the
login it creates is stored as a salted hash, signs in, and closes the token-free door; the sample
accounts keep working."""
import glob
import json
import os
import shutil
import sys
import tempfile
import unittest

from harness import BACKEND_DIR
from test_standin_routes import SECRET, STAFF, Standin

sys.path.insert(0, BACKEND_DIR)
from backend.fragments import Writer  # noqa: E402

ONTOLOGY = {"version": 1, "objects": {
    "person_instance": {"ID": "Person", "petiole": {"name": {"ofBranch": "text", "required": True}}},
    "user": {"ID": "User", "petiole": {"hasUsername": {"ofBranch": "text", "required": True},
                                       "hasPasswordHash": {"ofBranch": "text", "required": True},
                                       "isPerson": {"ofBranch": "text"}}},
    "api": {"ID": "API", "petiole": {"provider": {"ofBranch": "text", "required": True}}},
    "project": {"ID": "Project", "petiole": {"title": {"ofBranch": "text"}}},
}}
PASSWORD = "first-run-password-7"


class FirstRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="standin-first-run-")
        cls.storage = os.path.join(cls.tmp, "storage")
        os.makedirs(os.path.join(cls.storage, "fragments", "default"))
        ontology = os.path.join(cls.tmp, "first_ontology.json")
        with open(ontology, "w", encoding="utf-8") as f:
            json.dump(ONTOLOGY, f)
        cls.s = Standin({"JWT_SECRET": SECRET, "STORAGE_DIR": cls.storage, "ONTOLOGY_PATH": ontology})

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def create(self, store, type_name, values, token=None):
        headers = {"X-Zentha-Store": store}
        if token:
            headers["Authorization"] = "Bearer " + token
        return self.s.json("POST", "/api/instances", {"instance_type": type_name, "values": values}, headers)

    def login(self, staff_id, password):
        return self.s.json("POST", "/api/auth/login", {"staffId": staff_id, "password": password})

    def test_first_run_in_order(self):
        s = self.s
        self.assertEqual(s.json("GET", "/api/auth/onboarding-status"), (200, {"has_user": False}))
        # onboarding's reads and the refused others, without a token
        self.assertEqual(s.json("GET", "/api/world-model")[1]["options"][0]["file"], "first_ontology.json")
        self.assertEqual(s.json("POST", "/api/world-model", {"ontology_file": "first_ontology.json"})[0], 200)
        self.assertEqual(s.call("GET", "/api/form?type=User")[0], 200)
        self.assertEqual(s.call("GET", "/api/instance-types")[0], 401)
        self.assertEqual(self.create("default", "Project", {"title": "x"}),
                         (401, {"detail": "Not authenticated"}))
        # a first login without its password would leave nobody able to sign in
        status, body = self.create("auth", "User", {"hasUsername": "first.user", "hasPasswordHash": ""})
        self.assertEqual(status, 422, body)

        status, person = self.create("default", "Person", {"name": "Fay First"})
        self.assertEqual(status, 200, person)
        self.assertEqual(person["zentha_store"], "default")
        status, user = self.create("auth", "User", {"hasUsername": "first.user", "hasPasswordHash": PASSWORD,
                                                    "isPerson": person["id"]})
        self.assertEqual((status, user["zentha_store"]), (200, "auth"), user)
        self.assertNotIn(PASSWORD, json.dumps(user))
        self.assertEqual(s.json("GET", "/api/auth/onboarding-status"), (200, {"has_user": True}))

        # the door is shut: nothing more without a token, not even a second user
        self.assertEqual(self.create("default", "Person", {"name": "Late"})[0], 401)
        self.assertEqual(self.create("auth", "User", {"hasUsername": "second", "hasPasswordHash": "x"})[0], 401)
        self.assertEqual(s.call("GET", "/api/world-model")[0], 401)
        # form descriptions hold no instance data: the interface asks for them without its session
        self.assertEqual(s.call("GET", "/api/form?type=API")[0], 200)

        self.assertEqual(self.login("first.user", "wrong"), (401, {"detail": "Invalid credentials"}))
        status, body = self.login("first.user", PASSWORD)
        self.assertEqual((status, body["staff_id"]), (200, "first.user"), body)
        token = body["access_token"]
        self.assertEqual(s.json("GET", "/api/auth/me", headers={"Authorization": "Bearer " + token}),
                         (200, {"staff_id": "first.user"}))
        status, api = self.create("api", "API", {"provider": "example"}, token)
        self.assertEqual((status, api["zentha_store"]), (200, "api"), api)
        # the sample accounts still sign in; usernames, theirs included, are not for taking
        self.assertEqual(self.login(*STAFF)[0], 200)
        for taken in ("first.user", STAFF[0]):
            status, body = self.create("default", "User", {"hasUsername": taken, "hasPasswordHash": "x"}, token)
            self.assertEqual((status, body), (409, {"detail": "Username already taken: %s" % taken}))

        # the password lies in the store only as a salted hash
        rows = []
        writer = Writer()
        try:
            for path in glob.glob(os.path.join(self.storage, "fragments", "auth", "*")) + \
                    glob.glob(os.path.join(self.storage, "ipc", "auth.arrow")):
                if path.endswith((".parquet", ".arrow")):
                    rows += writer.read(path)
        finally:
            if writer._proc is not None:  # the writer child ends with its input
                writer._proc.stdin.close()
                writer._proc.stdout.close()
                writer._proc.wait(30)
        stored = [r for r in rows if r["petiole_slot"] == "hasPasswordHash"]
        self.assertEqual(len(stored), 1)
        text = stored[0].get("value_str") or stored[0].get("value", {}).get("v")
        self.assertTrue(text.startswith("pbkdf2_sha256$"), text)
        self.assertNotIn(PASSWORD, json.dumps(rows))


if __name__ == "__main__":
    unittest.main()
