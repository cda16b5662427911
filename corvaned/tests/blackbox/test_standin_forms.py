"""The stand-in backend's routes for the instance form's editors as a real
process: the agent tools and bundles, and renaming an uploaded file, which
stays inside the uploads folder and never overwrites another upload."""
import base64
import unittest

from test_standin_routes import SECRET, STAFF, Standin


class FormsRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Standin({"JWT_SECRET": SECRET})
        status, body = cls.s.json("POST", "/api/auth/login", {"staffId": STAFF[0], "password": STAFF[1]})
        assert status == 200, body
        cls.auth = {"Authorization": "Bearer " + body["access_token"], "Content-Type": "application/json"}

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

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


if __name__ == "__main__":
    unittest.main()
