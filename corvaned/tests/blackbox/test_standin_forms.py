"""The stand-in backend's routes for the instance form's editors as a real
process: the agent tools and bundles, and renaming an uploaded file, which
stays inside the uploads folder and never overwrites another upload; behind
the real daemon, the form check's normalised record, whose id is the one the
next create of the type is saved under."""
import base64
import json
import threading
import unittest

from harness import StandinClass, sample_store_daemon
from test_standin_routes import SECRET, STAFF


class FormsRoutes(StandinClass):
    standin_env = {"JWT_SECRET": SECRET}
    signed_in = True

    def upload(self, name):
        status, body = self.s.json("POST", "/api/artifact/upload",
                                   {"base64": base64.b64encode(b"%PDF-1.4").decode(), "filename": name, "mime": "application/pdf"},
                                   self.auth)
        self.assertEqual(status, 200, body)
        return body["stored_name"]

    def test_tools_and_bundles(self):
        status, tools = self.s.json("GET", "/api/apps/assistant/tools", None, self.auth)
        self.assertEqual(status, 200)
        self.assertIn({"name", "kind", "server", "description", "tools"}, [set(t) for t in tools])
        self.assertTrue(any(t["kind"] == "mcp" and t["server"] for t in tools))
        status, bundles = self.s.json("GET", "/api/apps/assistant/tool-bundles", None, self.auth)
        self.assertEqual(status, 200)
        research = [b for b in bundles["bundles"] if b["token"] == "bundle:research"][0]
        self.assertIn("web_search", research["members"])
        self.assertEqual(self.s.call("GET", "/api/apps/assistant/tools", quiet=True)[0], 401)

    def test_rename_keeps_the_extension_and_never_overwrites(self):
        first = self.upload("report.pdf")
        status, body = self.s.json("POST", "/api/artifact/rename", {"old_name": first, "new_name": "Q3 summary.txt"}, self.auth)
        self.assertEqual(status, 200, body)
        renamed = body["stored_name"]
        self.assertTrue(renamed.startswith("Q3_summary-") and renamed.endswith(".pdf"), renamed)
        self.assertEqual(self.s.json("POST", "/api/artifact/rename", {"old_name": first, "new_name": "again"}, self.auth)[0], 404)
        second = self.upload("other.pdf")
        _, again = self.s.json("POST", "/api/artifact/rename", {"old_name": second, "new_name": "Q3 summary"}, self.auth)
        self.assertNotEqual(again["stored_name"], renamed)

    def test_names_that_leave_the_folder_are_refused(self):
        stored = self.upload("a.pdf")
        for old, new in ((stored, "../escape"), ("../../etc/passwd", "x"), (stored, ".hidden"), (stored, "a/b"), (stored, "  ")):
            with self.subTest(old=old, new=new):
                status, _ = self.s.json("POST", "/api/artifact/rename", {"old_name": old, "new_name": new}, self.auth)
                self.assertEqual(status, 422)


class FormCheck(unittest.TestCase):
    """POST /api/form/validate over the sample store, through the daemon's pass-through."""

    @classmethod
    def setUpClass(cls):
        cls.d = sample_store_daemon({"JWT_SECRET": SECRET})
        status, body = cls.call("POST", "/api/auth/login", {"staffId": STAFF[0], "password": STAFF[1]}, token=None)
        assert status == 200, body
        cls.token = body["access_token"]

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    @classmethod
    def call(cls, method, path, body=None, token=True):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + cls.token
        status, _, payload = cls.d.request(method, path, body=None if body is None else json.dumps(body),
                                           headers=headers, timeout=30)
        return status, json.loads(payload) if payload else None

    def check(self, instance_type, values):
        status, body = self.call("POST", "/api/form/validate", {"instance_type": instance_type, "values": values})
        self.assertEqual(status, 200, body)
        self.assertIs(body["ok"], True)
        return body["record"]

    def create(self, instance_type, values):
        status, body = self.call("POST", "/api/instances", {"instance_type": instance_type, "values": values})
        self.assertEqual(status, 200, body)
        return body["id"]

    def test_the_form_says_its_identity_is_generated(self):
        status, form = self.call("GET", "/api/form?type=Site", token=False)
        self.assertEqual((status, form["identity"]), (200, {"auto_gen": True}))

    def test_the_checked_id_is_the_created_id_and_stays_until_then(self):
        values = {"name": "Harbour Gate", "location": {"formatted_address": "1 Quay St", "user_confirmed": True}}
        record = self.check("Site", values)
        self.assertTrue(record["id"].startswith("SI"), record)
        self.assertEqual((record["instance_type"], record["object_key"]), ("Site", "site"))
        self.assertEqual(record["petiole"]["name"], {"ofBranch": "text", "value": "Harbour Gate"})
        self.assertEqual(json.loads(record["petiole"]["location"]["value"])["formatted_address"], "1 Quay St")
        # other values, another check of another type, the same id
        self.assertEqual(self.check("Site", {"name": "Other"})["id"], record["id"])
        other_type = self.check("Company", {"name": "Northwind"})["id"]
        self.assertNotEqual(other_type, record["id"])
        self.assertEqual(self.create("Site", values), record["id"])
        status, latest = self.call("GET", "/api/instance-latest?type=Site&id=" + record["id"])
        self.assertEqual((status, latest["record"]["petiole"]["name"]["value"]), (200, "Harbour Gate"))
        # taken: the next check tells a new id, and the other type kept its own
        after = self.check("Site", values)["id"]
        self.assertNotEqual(after, record["id"])
        self.assertEqual(self.create("Company", {"name": "Northwind"}), other_type)

    def test_protected_values_are_not_echoed(self):
        record = self.check("Person", {"name": "Iris", "ssn": "123-45-6789", "role": ""})
        self.assertEqual(list(record["petiole"]), ["name"])
        self.assertNotIn("123-45-6789", json.dumps(record))

    def test_racing_creates_after_one_check_get_distinct_ids(self):
        told = self.check("Site", {"name": "Race"})["id"]
        ids = []

        def create():
            ids.append(self.create("Site", {"name": "Race"}))
        threads = [threading.Thread(target=create) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(len(set(ids)), 3, ids)
        self.assertIn(told, ids)

    def test_refusals_keep_their_shape(self):
        status, body = self.call("POST", "/api/form/validate", {"instance_type": "Site", "values": {"name": ""}})
        self.assertEqual(status, 422)
        self.assertEqual(body, {"detail": [{"loc": ["body", "name"], "msg": "Field required", "type": "value_error"}]})
        status, body = self.call("POST", "/api/form/validate", {"instance_type": "Nope", "values": {}})
        self.assertEqual((status, body), (404, {"detail": "Unknown instance type: Nope"}))


if __name__ == "__main__":
    unittest.main()
