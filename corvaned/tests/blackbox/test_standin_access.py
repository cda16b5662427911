"""The stand-in's clearance console behind the real daemon, over the sample
storage root: only clearance 5 reads it, every changing request wants the admin
password (the administrator's own, or the CLEARANCE_ADMIN_PASSWORD setting),
grants reach the signed-in user's clearance, templates are read from a PDF
written by an independent writer (pdf-lib), MCP servers are recorded and never
run, the model pull streams JSON lines, and the provider keys of store "api"
come in every stored version."""
import json
import os
import subprocess
import tempfile
import unittest
import uuid

from harness import SOURCE_DIR, SharedDaemon, sample_store_daemon
from test_standin_store import ADA, BEN, StoreCase

PASSWORD = {"X-Admin-Password": ADA[1]}
WRONG = {"X-Admin-Password": "not-the-password"}

FORM_PDF_SCRIPT = r"""
const { PDFDocument } = require('pdf-lib');
(async () => {
  const doc = await PDFDocument.create();
  const page = doc.addPage([300, 300]);
  const form = doc.getForm();
  const name = form.createTextField('client_name');
  name.enableRequired();
  name.addToPage(page, { x: 10, y: 200 });
  form.createCheckBox('agreed').addToPage(page, { x: 10, y: 150 });
  form.createTextField('case (no 1)').addToPage(page, { x: 10, y: 100 });
  process.stdout.write(Buffer.from(await doc.save()));
})();
"""

PLAIN_PDF_SCRIPT = r"""
const { PDFDocument } = require('pdf-lib');
(async () => {
  const doc = await PDFDocument.create();
  doc.addPage([100, 100]);
  process.stdout.write(Buffer.from(await doc.save()));
})();
"""


def pdf_from(script):
    env = dict(os.environ, NODE_PATH=os.path.join(SOURCE_DIR, "ui", "node_modules"))
    return subprocess.run(["node", "-e", script], check=True, capture_output=True, env=env, timeout=60).stdout


def multipart(fields, file_bytes=None):
    boundary = "----access" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                      % (boundary, name, value)).encode())
    if file_bytes is not None:
        parts.append(('--%s\r\nContent-Disposition: form-data; name="file"; filename="t.pdf"\r\n'
                      'Content-Type: application/pdf\r\n\r\n' % boundary).encode() + file_bytes + b"\r\n")
    parts.append(("--%s--\r\n" % boundary).encode())
    return b"".join(parts), "multipart/form-data; boundary=" + boundary


class Shared:
    daemons = {}

    @classmethod
    def get(cls, setting=None):
        if setting not in cls.daemons:
            env = {"JWT_SECRET": "standin-access-test-secret", "CRV_STANDIN_TEST_ROUTES": "1"}
            if setting:
                env["CLEARANCE_ADMIN_PASSWORD"] = setting
            cls.daemons[setting] = SharedDaemon(lambda shared: sample_store_daemon(env))
        return cls.daemons[setting]


def tearDownModule():
    for d in Shared.daemons.values():
        d.close()


class AccessCase(StoreCase):
    setting = None

    def setUp(self):
        self.shared = Shared.get(self.setting)
        self.d = self.shared.get()

    def admin(self, path):
        status, body = self.call("GET", "/api/apps/clearance_admin/" + path)
        self.assertEqual(status, 200, body)
        return body


class ClearanceTest(AccessCase):
    def test_reads_want_clearance_five_and_a_token(self):
        for path in ("grants", "users", "agents", "logs", "classification/Person/p1"):
            with self.subTest(path=path):
                self.assertEqual(self.call("GET", "/api/apps/clearance_admin/" + path, token=None)[0], 401)
                self.assertEqual(self.call("GET", "/api/apps/clearance_admin/" + path, token=BEN)[0], 403)
                self.assertEqual(self.call("GET", "/api/apps/clearance_admin/" + path)[0], 200)

    def test_lists_users_agents_and_the_bootstrap_event(self):
        users = {u["id"]: u for u in self.admin("users")["users"]}
        self.assertEqual(users["u5"]["username"], "S-1001")
        self.assertEqual(users["u5"]["linked_person"], "Ada Moreno")
        self.assertEqual(users["u4"]["clearance_level"], 4)
        self.assertTrue(users["u0"]["created_at"].startswith("2024-"))
        agents = {a["id"]: a for a in self.admin("agents")["agents"]}
        self.assertEqual(agents["a2"]["name"], "Data Analyst")
        self.assertEqual(agents["a2"]["role"], "Answers questions over the store")
        self.assertNotIn("a4", agents)  # archived
        events = self.admin("logs")["events"]
        self.assertEqual(events[0]["granted_by"], "system_bootstrap")

    def test_changing_requests_want_the_admin_password(self):
        cases = [
            ("/api/apps/clearance_admin/verify-password", None),
            ("/api/apps/clearance_admin/grant", {"subject_id": "u1", "subject_type": "user", "level": 2}),
            ("/api/apps/clearance_admin/revoke", {"subject_id": "a2"}),
            ("/api/apps/clearance_admin/reclassify",
             {"instance_type": "Person", "instance_id": "p2", "classification": 1}),
        ]
        for path, body in cases:
            for headers in (None, WRONG):
                with self.subTest(path=path, headers=headers):
                    status, answer = self.call("POST", path, body, headers=headers)
                    self.assertEqual((status, answer), (401, {"detail": "Invalid admin password"}))
        status, answer = self.call("POST", "/api/apps/clearance_admin/verify-password", headers=PASSWORD)
        self.assertEqual((status, answer), (200, {"ok": True}))
        # a level-2 user's own password opens nothing
        status, _ = self.call("POST", "/api/apps/clearance_admin/verify-password", token=BEN,
                              headers={"X-Admin-Password": BEN[1]})
        self.assertEqual(status, 403)

    def test_grant_and_revoke_reach_the_subjects_clearance(self):
        status, body = self.call("POST", "/api/apps/clearance_admin/grant",
                                 {"subject_id": "u2", "subject_type": "user", "level": 4}, headers=PASSWORD)
        self.assertEqual(status, 200, body)
        self.assertTrue(body["ok"])
        status, mine = self.call("GET", "/api/apps/clearance_admin/my-clearance", token=BEN)
        self.assertEqual(mine["clearance_level"], 4)
        self.assertIn("u2", [g["subject_id"] for g in self.admin("grants")["grants"]])
        status, body = self.call("POST", "/api/apps/clearance_admin/grant",
                                 {"subject_id": "a1", "subject_type": "agent", "level": 3}, headers=PASSWORD)
        self.assertEqual(status, 200, body)
        agents = {a["id"]: a for a in self.admin("agents")["agents"]}
        self.assertEqual(agents["a1"]["clearance_level"], 3)
        status, body = self.call("POST", "/api/apps/clearance_admin/revoke", {"subject_id": "a1"}, headers=PASSWORD)
        self.assertEqual(status, 200, body)
        agents = {a["id"]: a for a in self.admin("agents")["agents"]}
        self.assertEqual(agents["a1"]["clearance_level"], 0)
        kinds = [(e["record_type"], e["subject_id"]) for e in self.admin("logs")["events"]]
        self.assertIn(("clearance_grant", "u2"), kinds)
        self.assertIn(("clearance_revoke", "a1"), kinds)
        # Ben back at his sample level, which the other tests expect
        status, body = self.call("POST", "/api/apps/clearance_admin/grant",
                                 {"subject_id": "u2", "subject_type": "user", "level": 2}, headers=PASSWORD)
        self.assertEqual(status, 200, body)

    def test_bad_grants_are_refused(self):
        cases = [
            ({"subject_id": "u1", "subject_type": "user", "level": 0}, 422),
            ({"subject_id": "u1", "subject_type": "user", "level": 6}, 422),
            ({"subject_id": "u1", "subject_type": "user", "level": "3"}, 422),
            ({"subject_id": "u1", "subject_type": "robot", "level": 3}, 422),
            ({"subject_id": "u1", "subject_type": "agent", "level": 3}, 404),
            ({"subject_id": "nobody", "subject_type": "user", "level": 3}, 404),
            ({"subject_type": "user", "level": 3}, 422),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                status, answer = self.call("POST", "/api/apps/clearance_admin/grant", body, headers=PASSWORD)
                self.assertEqual(status, expected, answer)
                self.assertIn("detail", answer)

    def test_reclassify_writes_the_classification(self):
        status, body = self.call("GET", "/api/apps/clearance_admin/classification/Company/c2")
        self.assertEqual((status, body), (200, {"classification": 1}))
        status, body = self.call("POST", "/api/apps/clearance_admin/reclassify",
                                 {"instance_type": "Company", "instance_id": "c2", "classification": 3},
                                 headers=PASSWORD)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.call("GET", "/api/apps/clearance_admin/classification/Company/c2")[1],
                         {"classification": 3})
        self.assertEqual(self.call("GET", "/api/apps/clearance_admin/classification/Company/none")[0], 404)
        status, body = self.call("POST", "/api/apps/clearance_admin/reclassify",
                                 {"instance_type": "Company", "instance_id": "c2", "classification": 9},
                                 headers=PASSWORD)
        self.assertEqual(status, 422)
        self.assertIsInstance(body["detail"], list)


class AdminPasswordSettingTest(AccessCase):
    setting = "console-setting-pw"

    def test_the_setting_replaces_the_sign_in_password(self):
        path = "/api/apps/clearance_admin/verify-password"
        self.assertEqual(self.call("POST", path, headers=PASSWORD)[0], 401)
        self.assertEqual(self.call("POST", path, headers={"X-Admin-Password": self.setting})[0], 200)


class TemplatesTest(AccessCase):
    def register(self, fields, file_bytes, token=ADA):
        body, content_type = multipart(fields, file_bytes)
        return self.call("POST", "/api/apps/templates/register", body, token=token,
                         headers={"Content-Type": content_type})

    def test_register_reads_the_pdf_form_fields_then_delete_wants_the_password(self):
        status, body = self.register({"template_id": "intake-form", "name": " Intake ", "description": "d",
                                      "domain": "legal/intake", "clearance": "2"}, pdf_from(FORM_PDF_SCRIPT))
        self.assertEqual(status, 200, body)
        template = body["template"]
        self.assertEqual((template["name"], template["clearance"], template["format"]), ("Intake", 2, "pdf"))
        fields = {f["name"]: f for f in template["fields"]}
        self.assertEqual(set(fields), {"client_name", "agreed", "case (no 1)"})
        self.assertTrue(fields["client_name"]["required"])
        self.assertEqual(fields["agreed"]["type"], "checkbox")
        listed = [t["id"] for t in self.call("GET", "/api/apps/templates/list")[1]["templates"]]
        self.assertIn("intake-form", listed)
        # Ben (level 2) sees templates up to his level only
        ben = [t["id"] for t in self.call("GET", "/api/apps/templates/list", token=BEN)[1]["templates"]]
        self.assertIn("nda-standard", ben)
        self.assertNotIn("board-minutes", ben)
        self.assertEqual(self.call("DELETE", "/api/apps/templates/intake-form")[0], 401)
        self.assertEqual(self.call("DELETE", "/api/apps/templates/intake-form", headers=WRONG)[0], 401)
        self.assertEqual(self.call("DELETE", "/api/apps/templates/intake-form", headers=PASSWORD)[0], 200)
        self.assertEqual(self.call("DELETE", "/api/apps/templates/intake-form", headers=PASSWORD)[0], 404)

    def test_bad_registrations_are_refused(self):
        form = pdf_from(FORM_PDF_SCRIPT)
        ok = {"template_id": "good-id", "name": "Good", "clearance": "0"}
        cases = [
            (dict(ok, template_id="bad id!"), form, "letters, digits and hyphens"),
            (dict(ok, name="  "), form, "Display Name"),
            (dict(ok, clearance="6"), form, "Clearance"),
            (ok, None, "PDF file is required"),
            (ok, b"hello, not a pdf", "not a PDF"),
            (ok, pdf_from(PLAIN_PDF_SCRIPT), "no AcroForm fields"),
            (dict(ok, template_id="nda-standard"), form, "exists"),
        ]
        for fields, data, text in cases:
            with self.subTest(text=text):
                status, body = self.register(fields, data)
                self.assertIn(status, (409, 422), body)
                self.assertIn(text, body["detail"])
        status, body = self.call("POST", "/api/apps/templates/register", {"template_id": "x"})
        self.assertEqual(status, 422)


class McpTest(AccessCase):
    def test_servers_are_recorded_never_run_and_env_is_never_listed(self):
        marker = os.path.join(tempfile.mkdtemp(prefix="mcp-never-run-"), "ran")
        server = {"name": "probe", "command": "touch", "args": [marker], "env": {"TOKEN": "secret-value"}}
        status, body = self.call("POST", "/api/apps/assistant/mcp/servers", server)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.call("POST", "/api/apps/assistant/mcp/servers", server)[0], 409)
        status, raw_headers, raw = self.call("GET", "/api/apps/assistant/mcp/servers", raw=True)
        self.assertNotIn(b"secret-value", raw)
        servers = {s["name"]: s for s in json.loads(raw)["servers"]}
        self.assertEqual(servers["probe"]["args"], [marker])
        self.assertEqual(servers["tickets"]["status"], "error")
        self.assertEqual(self.call("POST", "/api/apps/assistant/mcp/servers/probe/reconnect")[0], 200)
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.call("DELETE", "/api/apps/assistant/mcp/servers/probe")[0], 200)
        self.assertEqual(self.call("DELETE", "/api/apps/assistant/mcp/servers/probe")[0], 404)

    def test_bad_servers_and_low_clearance_are_refused(self):
        cases = [
            ({"name": "x"}, 422),
            ({"name": "", "command": "npx"}, 422),
            ({"name": "a/b", "command": "npx"}, 422),
            ({"name": "x", "command": "npx", "args": "-y"}, 422),
            ({"name": "x", "command": "npx", "env": {"A": 1}}, 422),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/apps/assistant/mcp/servers", body)[0], expected)
        self.assertEqual(self.call("POST", "/api/apps/assistant/mcp/servers", {"name": "y", "command": "c"},
                                   token=BEN)[0], 403)
        self.assertEqual(self.call("GET", "/api/apps/assistant/mcp/servers", token=None)[0], 401)


class LocalModelsTest(AccessCase):
    def pull(self, name):
        status, _, raw = self.call("POST", "/api/apps/assistant/local/pull", {"name": name}, raw=True)
        self.assertEqual(status, 200)
        return raw.decode().splitlines()

    def test_start_pull_and_remove(self):
        status, body = self.call("GET", "/api/apps/assistant/local/status")
        self.assertEqual((body["installed"], body["reachable"]), (True, False))
        self.assertEqual(self.call("GET", "/api/apps/assistant/local/models")[1], {"models": []})
        self.assertEqual(self.call("POST", "/api/apps/assistant/local/start")[0], 200)
        self.assertTrue(self.call("GET", "/api/apps/assistant/local/status")[1]["reachable"])
        lines = self.pull("qwen3:0.6b")
        self.assertTrue(lines[0].startswith("data: "))
        self.assertIn("not json at all", lines)
        self.assertEqual(json.loads(lines[-1][len("data: "):]), {"status": "success"})
        names = [m["name"] for m in self.call("GET", "/api/apps/assistant/local/models")[1]["models"]]
        self.assertIn("qwen3:0.6b", names)
        self.assertEqual(self.call("DELETE", "/api/apps/assistant/local/models/qwen3:0.6b")[0], 200)
        self.assertEqual(self.call("DELETE", "/api/apps/assistant/local/models/qwen3:0.6b")[0], 404)

    def test_an_error_scenario_and_bad_pulls(self):
        lines = self.pull("err-missing")
        self.assertEqual(json.loads(lines[-1]), {"error": "pull model manifest: file does not exist"})
        self.assertEqual(self.call("POST", "/api/apps/assistant/local/pull", {"name": "empty-body"}, raw=True)[::2],
                         (204, b""))
        self.assertEqual(self.call("POST", "/api/apps/assistant/local/pull", {"name": " "})[0], 422)
        self.assertEqual(self.call("POST", "/api/apps/assistant/local/pull", '{"name": "x"}',
                                   headers={"Content-Type": "text/plain"})[0], 415)
        self.assertEqual(self.call("POST", "/api/apps/assistant/local/pull", {"name": "x"}, token=None)[0], 401)


class ApiKeysTest(AccessCase):
    def test_keys_come_in_every_version_for_clearance_five_only(self):
        status, body = self.call("GET", "/api/instances-all-with-timestamps", store="api")
        self.assertEqual(status, 200, body)
        keys = [(i["instanceId"], i["version"]) for i in body["instances"] if i["instanceType"] == "API"]
        self.assertIn(("key-openai", 2), keys)
        self.assertIn(("key-openai", 5), keys)
        status, body = self.call("GET", "/api/instances-all-with-timestamps", store="api", token=BEN)
        self.assertEqual(status, 200, body)
        self.assertFalse([i for i in body["instances"] if i["instanceType"] == "API"])
        # other stores answer as before
        status, body = self.call("GET", "/api/instances-all-with-timestamps")
        self.assertFalse([i for i in body["instances"] if i["instanceType"] == "API"])


if __name__ == "__main__":
    unittest.main()
