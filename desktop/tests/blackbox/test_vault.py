"""Vault commands through the harness, with recording stand-ins for the file
manager and the clipboard tool."""
import json
import os
import unittest

from harness import Dirs, Harness, wait_until


class Vault(unittest.TestCase):
    def setUp(self):
        self.dirs = Dirs()
        self.log = self.dirs.path("tools.jsonl")
        self.root = self.dirs.path("ald/storage/artifact/default")
        self.dirs.write("ald/storage/artifact/default/reports/2024/q1.csv", "a,b\n")
        self.dirs.write('ald/storage/artifact/default/say \\"hi\\" & bye.md', "x")
        self.dirs.write("ald/storage/artifact/default/.hidden/x.txt", "x")
        self.dirs.write("ald/storage/zentha.jsonl", "")
        tool = self.dirs.wrap("record_tool.py", "record_tool")
        self.h = Harness(self.dirs, ["--opener", tool, "--clipboard", tool],
                         env={"RECORD_TOOL_LOG": self.log})
        self.h.ok("__setup")

    def tearDown(self):
        self.h.close()
        self.dirs.cleanup()

    def records(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_listing(self):
        listing = self.h.ok("vault_list_items", {"store": " ", "prefix": "/reports\\2024/"})
        self.assertEqual(listing["prefix"], "reports/2024/")
        self.assertEqual([i["stored_name"] for i in listing["items"]], ["reports/2024/q1.csv"])
        self.assertEqual(listing["items"][0]["mime"], "text/csv")
        self.assertEqual(list(listing["items"][0].keys()), ["name", "stored_name", "kind", "size", "mime", "modified_at"])
        everything = sorted(i["stored_name"] for i in self.h.ok("vault_list_all", {"store": "default"}))
        self.assertEqual(everything, ["reports", "reports/2024", "reports/2024/q1.csv", 'say /"hi/" & bye.md'])
        self.assertEqual(self.h.call("vault_list_all", {"store": "/"})["err"], "Invalid store id")
        self.assertEqual(self.h.call("vault_list_items", {"store": "..", "prefix": ""})["err"], "Invalid store id")

    def test_clipboard_gets_the_path_as_data(self):
        name = 'say \\"hi\\" & bye.md'
        self.assertIsNone(self.h.ok("vault_copy_to_clipboard", {"storedName": name, "store": "default"}))
        rec = self.records()
        self.assertEqual(len(rec), 1)
        self.assertEqual(rec[0]["argv"], [])
        uri = "file://" + os.path.realpath(self.root).replace(" ", "%20") + "/say%20%5C%22hi%5C%22%20%26%20bye.md\r\n"
        self.assertEqual(rec[0]["stdin"], uri)

    def test_reveal_opens_the_folder(self):
        self.assertIsNone(self.h.ok("vault_show_in_folder", {"storedName": "reports/2024/q1.csv", "store": ""}))
        rec = wait_until(self.records, 20)
        self.assertEqual(rec[0]["argv"], [os.path.realpath(os.path.join(self.root, "reports/2024"))])

    def test_refusals_run_no_tool(self):
        for stored in ("../../zentha.jsonl", "/etc/passwd", ".hidden/../../../zentha.jsonl", "nothing"):
            for cmd in ("vault_show_in_folder", "vault_copy_to_clipboard"):
                answer = self.h.call(cmd, {"storedName": stored, "store": "default"})
                self.assertEqual(answer["err"], "Artifact file not found on disk", (cmd, stored))
        self.assertEqual(self.h.call("vault_copy_to_clipboard", {"storedName": " ", "store": "x"})["err"],
                         "stored_name is required")
        self.assertEqual(self.records(), [])

    def test_store_directory_leading_outside_the_vault_is_refused(self):
        artifact = self.dirs.path("ald/storage/artifact")
        self.dirs.write("outside/secret.txt", "s")
        self.dirs.write("outside/sub/inner.txt", "s")
        os.symlink(self.dirs.path("outside"), os.path.join(artifact, "linked"))
        os.symlink("/etc", os.path.join(artifact, "etcstore"))
        for store, stored, sub in (("linked", "secret.txt", "sub"), ("etcstore", "passwd", "")):
            for cmd, args in (("vault_list_items", {"store": store, "prefix": ""}),
                              ("vault_list_items", {"store": store, "prefix": sub}),
                              ("vault_list_all", {"store": store}),
                              ("vault_copy_to_clipboard", {"storedName": stored, "store": store}),
                              ("vault_show_in_folder", {"storedName": stored, "store": store})):
                answer = self.h.call(cmd, args)
                self.assertEqual(answer, {"id": answer["id"], "err": "Invalid store id"}, (cmd, args))
        self.assertEqual(self.records(), [], "nothing was copied or opened")
        # a store directory that leads to another one inside the vault stays a vault
        os.symlink(self.root, os.path.join(artifact, "alias"))
        listing = self.h.ok("vault_list_items", {"store": "alias", "prefix": "reports/2024"})
        self.assertEqual([i["stored_name"] for i in listing["items"]], ["reports/2024/q1.csv"])
        self.assertIsNone(self.h.ok("vault_copy_to_clipboard", {"storedName": "reports/2024/q1.csv", "store": "alias"}))
        self.assertEqual(len(self.records()), 1)

    def test_tool_failures(self):
        h = Harness(self.dirs, ["--clipboard", self.dirs.wrap("record_tool.py", "record_tool")],
                    env={"RECORD_TOOL_LOG": self.log, "RECORD_TOOL_FAIL": " bad clipboard \n"})
        try:
            h.ok("__setup")
            err = h.call("vault_copy_to_clipboard", {"storedName": "reports/2024/q1.csv", "store": "default"})["err"]
            self.assertEqual(err, "AppleScript failed:  bad clipboard \n")
        finally:
            h.close()
        h = Harness(self.dirs, ["--clipboard", self.dirs.path("missing-tool"), "--opener", self.dirs.path("missing")])
        try:
            h.ok("__setup")
            err = h.call("vault_copy_to_clipboard", {"storedName": "reports", "store": "default"})["err"]
            self.assertTrue(err.startswith("Failed to execute osascript: "), err)
            err = h.call("vault_show_in_folder", {"storedName": "reports", "store": "default"})["err"]
            self.assertTrue(err.startswith("Failed to reveal in Finder: "), err)
        finally:
            h.close()


if __name__ == "__main__":
    unittest.main()
