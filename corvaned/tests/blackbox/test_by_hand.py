"""The daemon run by hand the way README.md's "Running the daemon by hand" shows:
over a copy of the sample store, without ONTOLOGY_PATH or CORVANE_BACKEND_DIR.
It finds the stand-in and the stand-in's ontology by itself, starts without a
warning, and the section's curl examples answer what they answer under
`make run` (scripts/run.sh names the sample ontology and the backend directory).

The commands come from the README itself, so the section cannot drift from
what the daemon does; only the storage folder and the ports differ, so the test
runs beside anything else."""
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import BACKEND_DIR, SAMPLE_ONTOLOGY, SOURCE_DIR, Daemon, wait_until

SECTION = "Running the daemon by hand"


def readme_blocks():
    """The section's sh blocks, each as its commands split into words (comments dropped)."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## %s\n" % SECTION, 1)[1].split("\n## ", 1)[0]
    blocks = []
    for body in re.findall(r"```sh\n(.*?)```", section, re.S):
        # a backslash at a line's end continues the command
        commands = (shlex.split(line, comments=True) for line in body.replace("\\\n", " ").splitlines())
        blocks.append([words for words in commands if words])
    return blocks


def curl_request(words):
    """(method, path, body) of a curl command line."""
    method, body, url = "GET", None, None
    it = iter(words[1:])
    for word in it:
        if word == "-X":
            method = next(it)
        elif word in ("-d", "--data"):
            body = next(it)
        elif word == "-H":
            next(it)
        elif not word.startswith("-"):
            url = word
    parts = urllib.parse.urlsplit(url)
    return method, parts.path + ("?" + parts.query if parts.query else ""), body


class ByHand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start, curls = readme_blocks()
        daemon = [w for w in start if w[-1] == "build/corvaned/corvaned"]
        generate = [w for w in start if "samples/generate.sh" in w]
        assert len(daemon) == 1 and len(generate) == 1, start
        cls.assignments = dict(w.split("=", 1) for w in daemon[0][:-1])
        cls.readme_store = generate[0][-1]
        cls.curls = [curl_request(w) for w in curls if w[0] == "curl"]

        cls.tmp = tempfile.mkdtemp(prefix="crv-by-hand-")
        cls.store = os.path.join(cls.tmp, "store")
        subprocess.run(["bash", os.path.join(SOURCE_DIR, "samples", "generate.sh"), cls.store],
                       check=True, stdout=subprocess.DEVNULL, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_daemon(self, env, backend_dir):
        """Starts a daemon over the store (human log lines, as a terminal shows them),
        answers the README's curl examples, stops it; (answers, its output)."""
        with Daemon(env=dict(env, CRV_STANDIN_TEST_ROUTES=None), storage_dir=self.store, json_logs=False,
                    backend_dir=backend_dir) as d:
            d.wait_listening(60)
            self.assertTrue(wait_until(lambda: d.get("/readyz")[0] == 200, 60), d.dump())
            answers = []
            for method, path, body in self.curls:
                headers = {"Content-Type": "application/json"} if body is not None else {}
                status, _, payload = d.request(method, path, body, headers, timeout=30)
                self.assertEqual(status, 200, (method, path, payload))
                answers.append(json.loads(payload))
            self.assertEqual(d.stop(), 0, d.dump())
            return answers, d.dump()

    def answer(self, answers, path_start):
        [found] = [a for (_, path, _), a in zip(self.curls, answers) if path.startswith(path_start)]
        return found

    def test_the_readme_run_finds_the_ontology_and_answers_as_make_run(self):
        # The section starts it with STORAGE_DIR alone, over the store it just wrote.
        self.assertEqual(set(self.assignments), {"STORAGE_DIR"})
        self.assertEqual(self.assignments["STORAGE_DIR"], self.readme_store)
        self.assertEqual({p.split("?")[0] for _, p, _ in self.curls},
                         {"/api/graph/stats", "/api/graph/search", "/api/graph/traverse_levels"})

        by_hand, output = self.run_daemon({}, backend_dir=None)
        warnings = [line for line in output.splitlines() if re.search(r"\bWARN\b", line)]
        self.assertEqual(warnings, [], output)

        stats = self.answer(by_hand, "/api/graph/stats")
        self.assertGreater(stats["edge_count"], 0, stats)
        self.assertTrue(self.answer(by_hand, "/api/graph/search")["nodes"])
        traverse = self.answer(by_hand, "/api/graph/traverse_levels")
        self.assertGreater(len(traverse["order"]), 1, traverse)

        as_make_run, _ = self.run_daemon({"ONTOLOGY_PATH": SAMPLE_ONTOLOGY}, backend_dir=BACKEND_DIR)
        self.assertEqual(by_hand, as_make_run)


if __name__ == "__main__":
    unittest.main()
