"""The session commands through the harness over a real storage root."""
import json
import os
import re
import unittest

from harness import Dirs, Harness

STAMP = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"


class SessionCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = Dirs()
        cls.storage = cls.dirs.path("storage")
        os.makedirs(cls.storage)
        cls.h = Harness(cls.dirs, env={"STORAGE_DIR": cls.storage})

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.dirs.cleanup()

    def events(self):
        with self.h.cond:
            return [(e["event"], e["payload"]) for e in self.h.events]

    def write(self, rel, text):
        p = os.path.join(self.storage, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)

    def test_create_status_complete(self):
        mark = len(self.events())
        created = self.h.ok("session_create", {"params": {"task_id": "c1", "agent_id": "a1"}})
        self.assertEqual(list(created), ["session_id", "session_dir"])
        self.assertRegex(created["session_id"], r"^ses-c1-\d+$")
        self.assertEqual(created["session_dir"], os.path.join(self.storage, "sessions", "c1"))
        self.assertEqual(self.events()[mark:], [("session:started", {"session_id": created["session_id"],
                                                                     "task_id": "c1", "agent_id": "a1"})])
        self.assertEqual(list(self.events()[mark][1]), ["session_id", "task_id", "agent_id"])

        meta = self.h.ok("session_status", {"params": {"task_id": "c1"}})
        self.assertEqual(list(meta), ["session_id", "task_id", "agent_id", "status", "started_at", "completed_at",
                                      "delegation_depth", "parent_session_id", "visited_agent_ids", "max_rounds"])
        self.assertEqual((meta["status"], meta["completed_at"], meta["delegation_depth"], meta["parent_session_id"],
                          meta["visited_agent_ids"], meta["max_rounds"]), ("running", None, 0, None, [], 8))
        self.assertRegex(meta["started_at"], STAMP)

        for status, event in (("Completed", "session:failed"), ("cancelled", "session:failed"),
                              ("completed", "session:completed")):
            mark = len(self.events())
            self.assertIsNone(self.h.ok("session_complete", {"params": ["c1", status]}))
            self.assertEqual(self.events()[mark:], [(event, {"task_id": "c1", "status": status})])
            meta = self.h.ok("session_status", {"params": ["c1"]})
            self.assertEqual(meta["status"], status)
            self.assertRegex(meta["completed_at"], STAMP)

        mark = len(self.events())
        err = self.h.call("session_complete", {"params": {"task_id": "none", "status": "completed"}})["err"]
        path = os.path.join(self.storage, "sessions", "none", "session.json")
        self.assertEqual(err, "Failed to read %s: No such file or directory (os error 2)" % path)
        self.assertEqual(self.events()[mark:], [])

    def test_create_reads_arrays_and_refuses_bad_records(self):
        arr = self.h.ok("session_create", {"params": ["c2", "a1", None, None, None, None]})
        self.assertRegex(arr["session_id"], r"^ses-c2-\d+$")
        full = self.h.ok("session_create", {"params": ["c3", "a1", 2, "ses-c2-1", ["x", "y"], 3]})
        with open(os.path.join(self.storage, "sessions", "c3", "session.json")) as f:
            text = f.read()
        self.assertIn('"visited_agent_ids": [\n    "x",\n    "y"\n  ],\n  "max_rounds": 3\n}', text)
        self.assertFalse(text.endswith("\n"))
        self.assertTrue(full["session_id"].startswith("ses-c3-"))
        cases = [
            (["c4", "a1"], "invalid length 2, expected struct CreateSessionParams with 6 elements"),
            (["c4", "a1", None, None, None, None, None], "invalid length 7, expected fewer elements in array"),
            ({"task_id": "c4", "agent_id": "a", "delegation_depth": -1}, "invalid value: integer `-1`, expected u32"),
            ({"task_id": "c4", "agent_id": "a", "visited_agent_ids": [1]}, "invalid type: integer `1`, expected a string"),
            ({"agent_id": "a"}, "missing field `task_id`"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                err = self.h.call("session_create", {"params": params})["err"]
                self.assertTrue(err.startswith("invalid args `params` for command `session_create`: "), err)
                self.assertIn(message, err)
        self.assertFalse(os.path.exists(os.path.join(self.storage, "sessions", "c4")))
        for cmd, record in (("session_status", "SessionStatusParams"), ("session_rounds", "SessionRoundsParams"),
                            ("session_tree", "SessionTreeParams")):
            err = self.h.call(cmd, {"params": []})["err"]
            self.assertIn("invalid length 0, expected struct %s with 1 element" % record, err)
        err = self.h.call("session_complete", {"params": ["c1"]})["err"]
        self.assertIn("invalid length 1, expected struct SessionCompleteParams with 2 elements", err)

    def test_rounds_list_and_tree(self):
        for task, parent, depth in (("A", None, 0), ("B", "A", 1), ("C", "A", 1), ("D", "B", 2)):
            meta = {"session_id": "s" + task, "task_id": task, "agent_id": "g", "status": "running",
                    "started_at": "2024-05-01T10:00:00Z", "completed_at": None, "delegation_depth": depth,
                    "parent_session_id": "s" + parent if parent else None, "visited_agent_ids": [], "max_rounds": 8}
            self.write("sessions/tree-%s/session.json" % task, json.dumps(meta))
        os.makedirs(os.path.join(self.storage, "sessions", "only-pipeline", "pipeline"), exist_ok=True)
        for name in ("002.json", "010.json", "001.json", "notes.txt", "A.JSON"):
            self.write("sessions/tree-A/rounds/" + name, json.dumps({"name": name}))

        tree = self.h.ok("session_tree", {"params": {"task_id": "A"}})
        self.assertEqual(tree, [{"task_id": "A", "parent_task_id": None, "depth": 0},
                                {"task_id": "B", "parent_task_id": "A", "depth": 1},
                                {"task_id": "C", "parent_task_id": "A", "depth": 1},
                                {"task_id": "D", "parent_task_id": "B", "depth": 2}])
        self.assertEqual(list(tree[1]), ["task_id", "parent_task_id", "depth"])
        self.assertEqual(self.h.ok("session_tree", {"params": {"task_id": "only-pipeline"}}), [])
        self.assertEqual(self.h.ok("session_tree", {"params": {"task_id": "D"}}),
                         [{"task_id": "D", "parent_task_id": None, "depth": 0}])
        names = self.h.ok("session_list")
        self.assertIn("only-pipeline", names)
        self.assertEqual(names, sorted(names))
        rounds = self.h.ok("session_rounds", {"params": {"task_id": "tree-A"}})
        self.assertEqual([r["name"] for r in rounds], ["001.json", "002.json", "010.json"])
        self.write("sessions/tree-B/rounds/001.json", "{broken")
        err = self.h.call("session_rounds", {"params": {"task_id": "tree-B"}})["err"]
        self.assertTrue(err.startswith("Failed to parse 001.json: "), err)
        self.assertEqual(self.h.ok("session_rounds", {"params": {"task_id": "no-such"}}), [])

    def test_a_cycle_of_parents_ends(self):
        meta = {"session_id": "sX", "task_id": "X", "agent_id": "g", "status": "running",
                "started_at": "2024-05-01T10:00:00Z", "delegation_depth": 0, "parent_session_id": "sX",
                "visited_agent_ids": [], "max_rounds": 8}
        self.write("sessions/cyc-X/session.json", json.dumps(meta))
        self.assertEqual(self.h.ok("session_tree", {"params": {"task_id": "X"}}, limit=20),
                         [{"task_id": "X", "parent_task_id": None, "depth": 0}])


class WithoutStorageDir(unittest.TestCase):
    def test_every_command_needs_storage_dir(self):
        dirs = Dirs()
        saved = os.environ.pop("STORAGE_DIR", None)
        try:
            h = Harness(dirs)
        finally:
            if saved is not None:
                os.environ["STORAGE_DIR"] = saved
        try:
            for cmd, args in (("session_create", {"params": {"task_id": "t", "agent_id": "a"}}),
                              ("session_status", {"params": {"task_id": "t"}}),
                              ("session_rounds", {"params": {"task_id": "t"}}),
                              ("session_tree", {"params": {"task_id": "t"}}),
                              ("session_list", None),
                              ("session_complete", {"params": {"task_id": "t", "status": "completed"}})):
                with self.subTest(cmd=cmd):
                    self.assertEqual(h.call(cmd, args)["err"], "STORAGE_DIR not set")
        finally:
            h.close()
            dirs.cleanup()


if __name__ == "__main__":
    unittest.main()
