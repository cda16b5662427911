"""The command table through the harness: names, argument errors, simple bodies."""
import json
import os
import socket
import unittest

from harness import Dirs, Harness

MAIN = ["greet", "get_install_state", "is_auth_storage_populated", "complete_onboarding", "reset_onboarding",
        "vault_show_in_folder", "vault_copy_to_clipboard", "vault_list_items", "vault_list_all", "get_free_port",
        "restart_app", "get_bundled_corvaned_info", "get_connection_config", "set_connection_config",
        "get_headless_status", "uninstall_headless_daemon"]
ASYNC = ["get_connection_snapshot", "get_backend_api_base", "probe_remote_endpoint", "restart_headless_daemon",
         "dispatch_task", "dispatch_status", "continue_agent", "cancel_dispatch", "dispatch_assistant",
         "continue_assistant", "cancel_assistant", "assistant_dispatch_status", "session_create", "session_status",
         "session_rounds", "session_tree", "session_list", "session_complete", "start_swarm", "resume_swarm",
         "swarm_status"]

# Required keys sent by the interface, in the order they are read.
REQUIRED = {
    "greet": ["name"],
    "vault_show_in_folder": ["storedName", "store"],
    "vault_copy_to_clipboard": ["storedName", "store"],
    "vault_list_items": ["store", "prefix"],
    "vault_list_all": ["store"],
    "set_connection_config": ["mode"],
    "probe_remote_endpoint": ["url"],
}
for name in ["dispatch_task", "continue_agent", "cancel_dispatch", "dispatch_assistant", "continue_assistant",
             "cancel_assistant", "session_create", "session_status", "session_rounds", "session_tree",
             "session_complete", "start_swarm", "resume_swarm"]:
    REQUIRED[name] = ["params"]

GOOD = {"name": "x", "storedName": "a.txt", "store": "default", "prefix": "", "mode": "local", "url": "",
        "params": {}}
WRONG = {"params": "text"}  # everything else: a number where text belongs


def tree(root):
    """Every path below root with its size and modification time."""
    out = {}
    for d, _, files in os.walk(root):
        for name in files:
            st = os.stat(os.path.join(d, name))
            out[os.path.join(d, name)] = (st.st_size, st.st_mtime_ns)
    return out


class CommandTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = Dirs()
        cls.h = Harness(cls.dirs, ["--api-base-wait-ms", "200"])
        cls.h.ok("__setup")

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.dirs.cleanup()

    def test_table_has_37_commands(self):
        self.assertEqual(len(MAIN), 16)
        self.assertEqual(len(ASYNC), 21)

    def test_every_name_is_handled_and_variants_are_not(self):
        for name in MAIN + ASYNC:
            if name == "restart_app":
                continue
            args = {k: GOOD[k] for k in REQUIRED.get(name, [])}
            answer = self.h.call(name, args)
            self.assertNotIn("not_handled", answer, name)
            for variant in (name.upper(), name.capitalize(), " " + name, name + "s"):
                self.assertEqual(self.h.call(variant, args), {"id": self.h.next_id, "not_handled": True})

    def test_missing_and_mistyped_keys_name_the_key_and_touch_nothing(self):
        ald_before = tree(self.dirs.ald)
        for name, keys in REQUIRED.items():
            for i, key in enumerate(keys):
                base = {k: GOOD[k] for k in keys[:i]}
                missing = self.h.call(name, base)
                self.assertIn("err", missing, name)
                self.assertIn(f"`{key}`", missing["err"])
                self.assertIn(f"`{name}`", missing["err"])
                self.assertIn("missing required key " + key, missing["err"])
                wrong = dict(base, **{key: WRONG.get(key, 5)})
                mistyped = self.h.call(name, wrong)
                self.assertIn("err", mistyped, name)
                self.assertIn(f"`{key}`", mistyped["err"])
                self.assertIn("invalid type", mistyped["err"])
        self.assertEqual(tree(self.dirs.ald), ald_before)

    def test_optional_sections_and_repeated_keys(self):
        conn = os.path.join(self.dirs.ald, "connection.json")
        if os.path.exists(conn):
            os.remove(conn)
        bad = self.h.call("set_connection_config", {"mode": "headless", "headless": {"bind": "127.0.0.1"}})
        self.assertIn("invalid args `headless`", bad["err"])
        self.assertIn("missing field `port`", bad["err"])
        dup = self.h.call("greet", args_text='{"name": "a", "name": "b"}')
        self.assertIn("duplicate field `name`", dup["err"])
        dup = self.h.call("set_connection_config",
                          args_text='{"mode":"headless","headless":{"bind":"127.0.0.1","port":1,"port":2}}')
        self.assertIn("duplicate field `port`", dup["err"])
        self.assertFalse(os.path.exists(os.path.join(self.dirs.ald, "connection.json")))
        arr = self.h.ok("set_connection_config", {"mode": "headless", "headless": ["::1", 9999], "remote": None})
        self.assertEqual(arr, {"mode": "headless", "headless": {"bind": "::1", "port": 9999}, "remote": {"url": ""}})
        self.assertEqual(self.h.ok("get_connection_config"), arr)
        os.remove(os.path.join(self.dirs.ald, "connection.json"))

    def test_greet_and_free_port(self):
        self.assertEqual(self.h.ok("greet", {"name": "Ann"}), "Hello, Ann! You've been greeted from C++!")
        port = self.h.ok("get_free_port")
        with socket.socket() as s:
            s.bind(("127.0.0.1", port))

    def test_task_commands_without_bodies_answer_an_error(self):
        # Bodies land subsystem by subsystem; until then a command answers this error.
        for name in ("dispatch_status", "assistant_dispatch_status", "session_list", "swarm_status"):
            answer = self.h.call(name)
            if "err" in answer and "not available" in answer["err"]:
                self.assertEqual(answer["err"], name + " is not available in this build")
            else:
                self.assertIn("ok", answer, name)


if __name__ == "__main__":
    unittest.main()
