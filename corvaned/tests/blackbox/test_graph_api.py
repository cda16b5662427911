"""The graph routes over fragment stores written by the independent npm
writers (parquet-wasm, apache-arrow): answers byte for byte, the two binary
streams read back with struct, JSON and binary traversals against each other,
cache invalidation, store-id refusal, a store held under another process's
exclusive lock, and store ids that name no store."""
import fcntl
import http.client
import json
import os
import random
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import Daemon, SOURCE_DIR, wait_until

WRITER = os.path.join(SOURCE_DIR, "samples", "write_store.mjs")

ONTOLOGY = {
    "version": 1,
    "objects": {
        "node": {"ID": "Node", "petiole": {
            "self": {"ofBranch": "node"}, "l1": {"ofBranch": "node"}, "l2": {"ofBranch": "node"},
            "link": {"ofBranch": "node"}, "name": {"ofBranch": "text"}, "colour": {"ofBranch": "colour"},
            "where": {"ofBranch": "location"}}},
        "tag": {"ID": "Tag", "petiole": {"name": {"ofBranch": "text"}}},
    },
}


def rows(object_key, instance_id, leaves, version=1):
    return [{"object_key": object_key, "instance_id": instance_id, "version": version, "petiole_slot": petiole,
             "of_branch": branch, "value_type": 3, "value_str": value}
            for petiole, branch, value in leaves]


# A refers to itself and twice to B; C refers to B; B and C hold colour red.
SMALL = (rows("node", "A", [("self", "node", "A"), ("l1", "node", "B"), ("l2", "node", "B"), ("name", "text", "Alpha")])
         + rows("node", "B", [("name", "text", "Beta"), ("colour", "colour", " red ")])
         + rows("node", "C", [("link", "node", "B"), ("colour", "colour", "red"), ("where", "location", " Main St ")])
         + rows("tag", "T1", [("name", "text", "t")]))


def write_files(root, files):
    """Writes fragment files through the npm writer; files: list of write_store.mjs file descriptions."""
    fd, desc = tempfile.mkstemp(suffix=".json")
    with os.fdopen(fd, "w") as f:
        json.dump({"files": files}, f)
    try:
        subprocess.run(["node", WRITER, desc, root], check=True, timeout=120)
    finally:
        os.unlink(desc)


def pack_text(text):
    raw = text.encode()
    return struct.pack("<I", len(raw)) + raw


# --- independent readers of the two binary answers ---------------------------
def read_text(buf, pos):
    (n,) = struct.unpack_from("<I", buf, pos)
    raw = bytes(buf[pos + 4:pos + 4 + n])
    if len(raw) != n:
        raise ValueError("truncated text")
    return raw.decode("utf-8"), pos + 4 + n


def decode_tpg1(buf):
    magic, version, n, e = struct.unpack_from("<4sIII", buf, 0)
    assert magic == b"TPG1" and version == 1, (magic, version)
    pos, nodes = 16, []
    for _ in range(n):
        key, pos = read_text(buf, pos)
        itype, pos = read_text(buf, pos)
        iid, pos = read_text(buf, pos)
        nodes.append((key, itype, iid))
    edges = [struct.unpack_from("<II", buf, pos + 8 * i) for i in range(e)]
    assert pos + 8 * e == len(buf), "trailing bytes"
    assert all(a < n and b < n for a, b in edges)
    return nodes, edges


def decode_traversal(buf):
    magic, version, n, e = struct.unpack_from("<IIII", buf, 0)
    assert magic == 0x54525631 and buf[:4] == b"1VRT" and version == 1
    pos, nodes = 16, []
    for _ in range(n):
        key, pos = read_text(buf, pos)
        (level,) = struct.unpack_from("<i", buf, pos)
        pos += 4
        nodes.append((key, level))
    edges = [struct.unpack_from("<II", buf, pos + 8 * i) for i in range(e)]
    assert pos + 8 * e == len(buf), "trailing bytes"
    return nodes, edges


class GraphDaemon(Daemon):
    def __init__(self, **kw):
        super().__init__(autostart=False, **kw)
        self.ontology_path = os.path.join(self.tmp, "ontology.json")
        with open(self.ontology_path, "w") as f:
            json.dump(ONTOLOGY, f)
        self.env["ONTOLOGY_PATH"] = self.ontology_path
        self.env["CRV_STANDIN_ENV_DUMP"] = os.path.join(self.tmp, "env.json")

    def store_dir(self, store="default"):
        return os.path.join(self.storage_dir, "fragments", store)

    def call(self, method, path, body=None, content_type="application/json", timeout=30.0):
        headers = {}
        if body is not None:
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
            if content_type:
                headers["Content-Type"] = content_type
        status, hdrs, data = self.request(method, path, body=body, headers=headers, timeout=timeout)
        return status, dict((k.lower(), v) for k, v in hdrs), data

    def json(self, method, path, body=None):
        status, headers, data = self.call(method, path, body)
        assert status == 200, (path, status, data)
        assert headers["content-type"] == "application/json", headers
        return json.loads(data)

    def service_token(self):
        self.wait_for("python child reported ready", timeout=60)
        with open(self.env["CRV_STANDIN_ENV_DUMP"]) as f:
            return json.load(f)["env"]["CORVANE_SERVICE_TOKEN"]


def record(iid, leaves):
    return {"instanceType": "Node", "instanceId": iid,
            "leafValues": {p: {"ofBranch": b, "values": [v]} for p, b, v in leaves},
            "petioleOrder": [p for p, _, _ in leaves], "idOfBranch": None, "version": 1,
            "created_by_staff_id": None, "edited_by_staff_id": None, "timestamp": None, "createdAt": None}


REC_B = record("B", [("name", "text", "Beta"), ("colour", "colour", " red ")])
REC_C = record("C", [("link", "node", "B"), ("colour", "colour", "red"), ("where", "location", " Main St ")])


def node_of(rec, key):
    node = {"id": key, "kind": "instance"}
    node.update({k: v for k, v in rec.items() if v is not None})
    return node


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


class GraphRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = GraphDaemon()
        write_files(cls.d.storage_dir, [{"path": "fragments/default/part-0.parquet", "rows": SMALL}])
        cls.d.start()
        cls.d.wait_listening(60)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_answers_byte_for_byte(self):
        path = os.path.join(self.d.storage_dir, "fragments", "default")
        stats = {"node_count": 4, "edge_count": 4, "instance_type_counts": {"Node": 3, "Tag": 1}, "path": path}
        link = lambda s, t, p: {"source": s, "target": t, "petioles": [p], "branches": ["node"], "label": p}
        cases = [
            ("GET", "/api/graph/stats", None, stats),
            ("GET", "/api/graph/stats?store_id=%20%20&foo=1", None, stats),
            ("POST", "/api/graph/load?store_id=", None, {"store_id": "", "stats": stats}),
            ("POST", "/api/graph/load", None, {"store_id": "default", "stats": stats}),
            ("GET", "/api/graph/instance_types", None, {"instance_types": ["Node", "Tag"]}),
            ("GET", "/api/graph/node?node_id=", None, None),
            ("GET", "/api/graph/node?node_id=Nope", None, None),
            ("GET", "/api/graph/node_details?node_id=node%1FB", None, node_of(REC_B, "Node-B")),
            ("GET", "/api/graph/node?node_id=Node-C", None, node_of(REC_C, "Node-C")),
            ("GET", "/api/graph/instance_latest?instance_type=node&instance_id=B", None, {"ok": False, "record": None}),
            ("GET", "/api/graph/instance_latest?instance_type=Node&instance_id=B", None, {"ok": True, "record": REC_B}),
            ("GET", "/api/graph/query_processed?of_branch=Location&value=+MAIN+st", None,
             {"query": {"ofBranch": "Location", "value": " MAIN st"}, "instances": [REC_C]}),
            ("GET", "/api/graph/query_processed?of_branch=colour&value=%20red%20", None,
             {"query": {"ofBranch": "colour", "value": " red "}, "instances": []}),
            ("GET", "/api/graph/query_processed?of_branch=COLOUR&value=red", None,
             {"query": {"ofBranch": "COLOUR", "value": "red"}, "instances": [REC_B, REC_C]}),
            ("GET", "/api/graph/query_by_instance_type?instance_type=node", None, {"instances": []}),
            ("GET", "/api/graph/search?q=BETA", None, {"ok": True, "nodes": [node_of(REC_B, "Node-B")]}),
            ("GET", "/api/graph/search?q=Node-A", None, {"ok": True, "nodes": []}),
            ("GET", "/api/graph/search?q=red&limit=0", None, {"ok": True, "nodes": []}),
            ("GET", "/api/graph/search?q=%20", None, {"ok": True, "nodes": []}),
            ("GET", "/api/graph/expand?node_id=C&depth=0", None,
             {"root_id": "Node-C", "nodes": [node_of(REC_C, "Node-C")], "links": []}),
            ("GET", "/api/graph/expand?node_id=nothing", None, {"root_id": "", "nodes": [], "links": []}),
            ("GET", "/api/graph/expand?node_id=Node-C&depth=1&max_edges=4294967296", None,
             {"root_id": "Node-C", "nodes": [node_of(REC_C, "Node-C"), node_of(REC_B, "Node-B")],
              "links": [link("Node-C", "Node-B", "link")]}),
            ("GET", "/api/graph/leaves_values", None,
             {"leaves_values": {"node": ["A", "B"], "text": ["Alpha", "Beta", "t"], "colour": ["red"],
                                "location": ["Main St"]}}),
            ("GET", "/api/graph/instance_ids", None,
             {"instance_ids": {"Node": {"leaf_type": "Node", "ids": ["A", "B", "C"]},
                               "Tag": {"leaf_type": "Tag", "ids": ["T1"]}}}),
            ("POST", "/api/graph/invalidate?store_id=other", {"store_id": "x"}, {"ok": True, "store_id": "other"}),
            ("POST", "/api/graph/traverse_levels",
             {"startKey": "Node-A", "maxDepth": 1, "algo": "BFS", "unlisted": [1]},
             {"ok": True, "algo": "bfs", "startKey": "Node-A", "startKeys": ["Node-A"], "maxDepth": 1,
              "levels": {"Node-A": 0, "Node-B": 1}, "order": ["Node-A", "Node-B"],
              "instances": {"Node-A": record("A", [("self", "node", "A"), ("l1", "node", "B"), ("l2", "node", "B"),
                                                   ("name", "text", "Alpha")]), "Node-B": REC_B},
              "edges": [["Node-A", "Node-A"], ["Node-A", "Node-B"]],
              "leafValuesIndex": {"node\u001fA": True, "node\u001fB": True, "text\u001fAlpha": True,
                                  "text\u001fBeta": True, "colour\u001fred": True, "location\u001fMain St": True,
                                  "location\u001fmain st": True, "text\u001ft": True}}),
            ("POST", "/api/graph/traverse_levels", {"startKey": "Nope", "maxDepth": -5},
             {"ok": True, "algo": "bfs", "startKey": "Nope", "startKeys": ["Nope"], "maxDepth": 0, "levels": {},
              "order": [], "instances": {}, "edges": [], "leafValuesIndex": {}}),
            ("POST", "/api/graph/context_hits",
             {"anchors": [{"instance_type": "Node", "instance_id": "A"}, {"instance_type": "X", "instance_id": "1"}],
              "target_leaf_types": [" Colour "], "max_depth": None},
             {"ok": True, "anchors": [{"instance_type": "Node", "instance_id": "A"},
                                      {"instance_type": "X", "instance_id": "1"}], "maxDepth": 2,
              "hits": [{"instanceType": "Node", "instanceId": "B", "petioleName": "colour", "leafType": "colour",
                        "value": "red", "path": [{"viaPetiole": None, "instanceType": "Node", "instanceId": "B"}]},
                       {"instanceType": "Node", "instanceId": "C", "petioleName": "colour", "leafType": "colour",
                        "value": "red", "path": [{"viaPetiole": None, "instanceType": "Node", "instanceId": "B"},
                                                 {"viaPetiole": None, "instanceType": "Node", "instanceId": "C"}]}]}),
        ]
        for method, path, body, expected in cases:
            with self.subTest(path=path, body=body):
                status, headers, data = self.d.call(method, path, body)
                self.assertEqual(status, 200, data)
                self.assertEqual(headers["content-type"], "application/json")
                self.assertEqual(data, compact(expected))

    def test_nodes_links_and_all_instances_agree(self):
        nl = self.d.json("GET", "/api/graph/nodes_links")
        self.assertEqual([n["id"] for n in nl["nodes"]], ["Node-A", "Node-B", "Node-C", "Tag-T1"])
        self.assertEqual([(l["source"], l["target"], l["label"]) for l in nl["links"]],
                         [("Node-A", "Node-A", "self"), ("Node-A", "Node-B", "l1"), ("Node-A", "Node-B", "l2"),
                          ("Node-C", "Node-B", "link")])
        every = self.d.json("GET", "/api/graph/all_instances")["instances"]
        self.assertEqual([i["instanceId"] for i in every], ["A", "B", "C", "T1"])
        uncached = self.d.json("GET", "/api/graph/scan_instances?instance_type=tag")["instances"]
        self.assertEqual([i["instanceId"] for i in uncached], ["T1"])
        self.assertEqual(len(self.d.json("GET", "/api/graph/scan_instances?instance_type=%20")["instances"]), 4)

    def test_refusals(self):
        cases = [
            ("GET", "/api/graph/node", None, None, 400),
            ("GET", "/api/graph/search?q=a&q=b", None, None, 400),
            ("GET", "/api/graph/search?q=a&limit=", None, None, 400),
            ("GET", "/api/graph/expand?node_id=x&depth=-1", None, None, 400),
            ("GET", "/api/graph/expand?node_id=x&depth=4294967296", None, None, 400),
            ("GET", "/api/graph/expand?node_id=x&max_nodes=abc", None, None, 400),
            ("GET", "/api/graph/topology?threshold=-1", None, None, 400),
            ("GET", "/api/graph/instance_latest?instance_type=Node", None, None, 400),
            ("GET", "/api/graph/load", None, None, 405),
            ("GET", "/api/graph/invalidate", None, None, 405),
            ("POST", "/api/graph/stats", None, None, 405),
            ("POST", "/api/graph/traverse_levels", '{"startKey":"Node-A"}', "text/plain", 415),
            ("POST", "/api/graph/traverse_levels", '{"startKey":', "application/json", 400),
            ("POST", "/api/graph/traverse_levels", '{"startKey":"a","startKey":"b"}', "application/json", 422),
            ("POST", "/api/graph/traverse_levels", '{"maxDepth":1.5,"startKey":"a"}', "application/json", 422),
            ("POST", "/api/graph/traverse_levels", '{"maxDepth":9223372036854775808,"startKey":"a"}',
             "application/json", 422),
            ("POST", "/api/graph/traverse_levels", '{"store_id":null,"startKey":"a"}', "application/json", 422),
            ("POST", "/api/graph/traverse_levels_binary", '[]', "application/json", 422),
            ("POST", "/api/graph/context_hits", '{"anchors":[]}', "application/json", 422),
            ("POST", "/api/graph/context_hits", '{"anchors":[{"instance_type":"a"}],"target_leaf_types":[]}',
             "application/json", 422),
            ("POST", "/api/graph/context_hits", '{"anchors":null,"target_leaf_types":[]}', "application/json", 422),
        ]
        for method, path, body, ctype, expected in cases:
            with self.subTest(path=path, body=body):
                status, headers, data = self.d.call(method, path, body, content_type=ctype)
                self.assertEqual(status, expected, data)
                if expected in (400, 415, 422):
                    self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        for path in ("/api/graph/traverse_levels", "/api/graph/traverse_levels_binary"):
            status, headers, data = self.d.call("POST", path, {"startKeys": ["Node-A"]})
            self.assertEqual((status, headers["content-type"]), (500, "application/json"))
            self.assertEqual(data, b'{"ok":false,"error":"Either startKey or startInstanceType/startInstanceId '
                                   b'is required"}')

    def test_store_ids_that_are_not_plain_names_are_refused(self):
        escape = os.path.join(self.d.tmp, "escape")
        write_files(escape, [{"path": "p.parquet", "rows": SMALL}])
        bad = ["..", ".", "a/b", "../../escape", "a\\b", "x\x01", "/abs", "\x7f"]
        for store in bad:
            q = urllib.parse.quote(store, safe="")
            for method, path, body in [("GET", "/api/graph/stats?store_id=" + q, None),
                                       ("POST", "/api/graph/invalidate?store_id=" + q, None),
                                       ("GET", "/api/graph/scan_instances?store_id=" + q, None),
                                       ("POST", "/api/graph/traverse_levels", {"store_id": store, "startKey": "x"}),
                                       ("POST", "/api/graph/context_hits",
                                        {"store_id": store, "anchors": [], "target_leaf_types": []})]:
                with self.subTest(store=store, path=path):
                    status, _, data = self.d.call(method, path, body)
                    self.assertEqual((status, data), (400, b'{"ok":false,"error":"invalid store_id"}'))
        # a leading blank is part of a plain name: its own (empty) store
        self.assertEqual(self.d.json("GET", "/api/graph/stats?store_id=%20default")["node_count"], 0)

    def test_binary_golden_bytes(self):
        tpg1 = lambda q: self.d.call("GET", "/api/graph/topology" + q)
        status, headers, empty = tpg1("?store_id=empty&focal_key=Node-A&threshold=0")
        self.assertEqual((status, headers["content-type"]), (200, "application/octet-stream"))
        self.assertEqual(empty.hex(), "5450473101000000" "0000000000000000")

        def tpg1_bytes(nodes, edges):
            out = b"TPG1" + struct.pack("<III", 1, len(nodes), len(edges))
            for key, itype, iid in nodes:
                out += pack_text(key) + pack_text(itype) + pack_text(iid)
            return out + b"".join(struct.pack("<II", a, b) for a, b in edges)

        whole = [("Node-A", "Node", "A"), ("Node-B", "Node", "B"), ("Node-C", "Node", "C"), ("Tag-T1", "Tag", "T1")]
        golden = [
            ("", tpg1_bytes(whole, [(0, 0), (0, 1), (0, 1), (2, 1)])),
            ("?focal_key=Node-C&threshold=4", tpg1_bytes(whole, [(0, 0), (0, 1), (0, 1), (2, 1)])),
            ("?focal_key=Node-C&threshold=0&hop_radius=1", tpg1_bytes(whole[2:0:-1], [(0, 1)])),
            ("?focal_key=Node-A&threshold=0&hop_radius=0", tpg1_bytes(whole[:1], [(0, 0)])),
            ("?focal_key=Nope&threshold=0", b"TPG1" + struct.pack("<III", 1, 1, 0) + pack_text("Nope") + bytes(8)),
        ]
        for query, expected in golden:
            with self.subTest(query=query):
                status, _, data = tpg1(query)
                self.assertEqual(data.hex(), expected.hex())
                decode_tpg1(data)

        def trav(body):
            status, headers, data = self.d.call("POST", "/api/graph/traverse_levels_binary", body)
            self.assertEqual((status, headers["content-type"]), (200, "application/octet-stream"), data)
            return data

        def trav_bytes(nodes, edges):
            out = struct.pack("<IIII", 0x54525631, 1, len(nodes), len(edges))
            for key, level in nodes:
                out += pack_text(key) + struct.pack("<i", level)
            return out + b"".join(struct.pack("<II", a, b) for a, b in edges)

        golden = [
            ({"startKey": "Nope"}, "3156525401000000" "0000000000000000"),
            ({"store_id": "empty", "startKey": "Node-A"}, "3156525401000000" "0000000000000000"),
            ({"startKey": "Node-A", "maxDepth": 1}, trav_bytes([("Node-A", 0), ("Node-B", 1)], [(0, 0), (0, 1)]).hex()),
            ({"startKey": "leaf::colour::red", "maxDepth": 1},
             trav_bytes([("leaf::colour::red", 0), ("Node-B", 1), ("Node-C", 1)], []).hex()),
            ({"startKey": "leaf::colour::red", "maxDepth": 2},
             trav_bytes([("leaf::colour::red", 0), ("Node-B", 1), ("Node-C", 1), ("Node-A", 2)],
                        [(3, 1), (1, 2)]).hex()),
            ({"startKey": "x", "startKeys": ["Node-C", "Node-C"], "algo": "dfs", "maxDepth": 0},
             trav_bytes([("Node-C", 0), ("Node-C", 0)], []).hex()),
        ]
        for body, expected in golden:
            with self.subTest(body=body):
                data = trav(body)
                self.assertEqual(data.hex(), expected)
                decode_traversal(data)


def random_store(rng, n):
    ids = ["n%d" % i for i in range(n)]
    out = []
    for iid in ids:
        leaves = [("name", "text", iid.upper())]
        for _ in range(rng.randint(0, 3)):
            leaves.append((rng.choice(["self", "l1", "l2", "link"]), "node", rng.choice(ids)))
        seen, uniq = set(), []
        for leaf in leaves:  # one value per petiole keeps the rows simple
            if leaf[0] not in seen:
                seen.add(leaf[0])
                uniq.append(leaf)
        out += rows("node", iid, uniq)
    return out


class TraversalAgreement(unittest.TestCase):
    def test_json_and_binary_agree_on_random_graphs(self):
        rng = random.Random(7)
        graphs = {"g%d" % i: rng.randint(1, 9) for i in range(12)}
        with GraphDaemon() as d:
            write_files(d.storage_dir, [{"path": "fragments/%s/part.parquet" % g, "rows": random_store(rng, n)}
                                        for g, n in graphs.items()])
            d.start()
            d.wait_listening(60)
            checked = 0
            for g, n in graphs.items():
                for _ in range(6):
                    body = {"store_id": g, "algo": rng.choice(["bfs", "dfs", "DFS", "x"]),
                            "maxDepth": rng.choice([-1, 0, 1, 2, 3, 30])}
                    form = rng.random()
                    if form < 0.5:
                        body["startKey"] = "Node-n%d" % rng.randrange(n)
                    elif form < 0.7:
                        body["startKey"] = "unused"
                        body["startKeys"] = ["Node-n%d" % rng.randrange(n + 1) for _ in range(rng.randint(1, 3))]
                    elif form < 0.85:
                        body["startKey"] = "type::Node"
                    else:
                        body["startKey"] = "leaf::text::N%d" % rng.randrange(n)
                    with self.subTest(graph=g, body=body):
                        j = d.json("POST", "/api/graph/traverse_levels", body)
                        status, _, data = d.call("POST", "/api/graph/traverse_levels_binary", body)
                        self.assertEqual(status, 200)
                        nodes, edges = decode_traversal(data)
                        self.assertEqual([k for k, _ in nodes], j["order"])
                        self.assertEqual([lvl for _, lvl in nodes], [j["levels"][k] for k in j["order"]])
                        last = {k: i for i, (k, _) in enumerate(nodes)}
                        self.assertEqual(edges, [(last[a], last[b]) for a, b in j["edges"]])
                        for k in j["order"]:
                            self.assertLessEqual(j["levels"][k], j["maxDepth"])
                        for a, b in j["edges"]:
                            self.assertLessEqual(a.encode(), b.encode())
                        checked += 1
            self.assertEqual(checked, 72)


def bump_version(store_dir, value):
    with open(os.path.join(store_dir, "version.bin"), "wb") as f:
        f.write(struct.pack("<Q", value))


class Invalidation(unittest.TestCase):
    def test_each_invalidation_path_shows_new_data_and_a_neutral_change_does_not(self):
        with GraphDaemon() as d:
            first = rows("node", "A", [("name", "text", "one")])
            write_files(d.storage_dir, [{"path": "fragments/default/a.parquet", "rows": first},
                                        {"path": "fragments/default/z.parquet",
                                         "rows": rows("tag", "Z", [("name", "text", "z")])}])
            store = d.store_dir()
            newest = os.path.join(store, "z.parquet")
            older = os.path.join(store, "a.parquet")
            os.utime(older, (1_600_000_000, 1_600_000_000))
            os.utime(newest, (1_700_000_000, 1_700_000_000))
            d.start()
            d.wait_listening(60)
            token = d.service_token()
            name = lambda: d.json("GET", "/api/graph/instance_latest?instance_type=Node&instance_id=A")["record"][
                "leafValues"]["name"]["values"]
            self.assertEqual(name(), ["one"])

            def rewrite_older(text):
                # a fingerprint-neutral change: an older file rewritten, still older than the newest
                write_files(d.storage_dir, [{"path": "fragments/default/a.parquet",
                                             "rows": rows("node", "A", [("name", "text", text)])}])
                os.utime(older, (1_600_000_000, 1_600_000_000))

            rewrite_older("two")
            self.assertEqual(name(), ["one"], "a fingerprint-neutral change is not seen without an invalidation")
            status, _, data = d.call("POST", "/api/graph/invalidate", {"store_id": "default"})
            self.assertEqual((status, data), (200, b'{"ok":true,"store_id":"default"}'))
            self.assertEqual(name(), ["two"])

            rewrite_older("three")
            self.assertEqual(name(), ["two"])
            bump_version(store, 2)
            self.assertEqual(name(), ["three"])

            rewrite_older("four")
            self.assertEqual(name(), ["three"])
            event = json.dumps({"topic": "graph:wal-updated", "data": {"storeId": "  "}})
            status, _, answer = d.request("POST", "/_internal/events", body=event,
                                          headers={"Content-Type": "application/json",
                                                   "X-Corvane-Service-Token": token})
            self.assertEqual(status, 200, answer)
            self.assertEqual(name(), ["four"])


class LockedStore(unittest.TestCase):
    def test_healthz_and_other_stores_answer_while_a_store_is_exclusively_locked(self):
        with GraphDaemon() as d:
            write_files(d.storage_dir, [{"path": "fragments/locked/p.parquet", "rows": SMALL},
                                        {"path": "fragments/default/p.parquet", "rows": SMALL}])
            d.start()
            d.wait_listening(60)
            lock_file = open(os.path.join(d.store_dir("locked"), "p.parquet"), "rb")
            fcntl.flock(lock_file, fcntl.LOCK_EX)
            answers = []
            try:
                def ask():
                    answers.append(d.call("GET", "/api/graph/stats?store_id=locked", timeout=120))
                waiting = [threading.Thread(target=ask) for _ in range(3)]
                for t in waiting:
                    t.start()
                # the locked store's scan has begun and waits for the lock
                self.assertTrue(wait_until(lambda: flock_waiters(lock_file.name) > 0, 60),
                                "no scan of the locked store waits for its lock")
                started = time.monotonic()
                self.assertEqual(d.get("/healthz", timeout=10)[0], 200)
                self.assertEqual(d.json("GET", "/api/graph/stats")["node_count"], 4)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(answers, [], "the locked store answered before its lock was released")
            finally:
                fcntl.flock(lock_file, fcntl.LOCK_UN)
                lock_file.close()
            for t in waiting:
                t.join(120)
            self.assertEqual(len(answers), 3)
            bodies = {a[2] for a in answers}
            self.assertEqual(len(bodies), 1)
            self.assertEqual(json.loads(bodies.pop())["node_count"], 4)


def flock_waiters(path):
    """How many flock requests on `path` wait blocked, as the kernel lists them."""
    st = os.stat(path)
    ident = " %02x:%02x:%d " % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    with open("/proc/locks") as locks:
        return sum(1 for line in locks if "-> FLOCK" in line and ident in line)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class MissingStores(unittest.TestCase):
    def test_missing_stores_keep_nothing_and_a_store_that_appears_later_is_scanned(self):
        with GraphDaemon() as d:
            d.start()
            d.wait_listening(60)
            conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=30)

            def stats(store):
                conn.request("GET", "/api/graph/stats?store_id=" + store)
                response = conn.getresponse()
                body = response.read()
                self.assertEqual(response.status, 200, body)
                return json.loads(body)

            try:
                for i in range(2000):  # the allocator's own growth comes first
                    stats("warm-%d" % i)
                before = rss_kib(d.proc.pid)
                for i in range(20000):
                    answer = stats("missing-%d" % i)
                    if i == 0:
                        self.assertEqual(answer, {"node_count": 0, "edge_count": 0, "instance_type_counts": {},
                                                  "path": d.store_dir("missing-0")})
                after = rss_kib(d.proc.pid)
                print("VmRSS over 20,000 missing store ids: %d KiB before, %d KiB after (%+d KiB)"
                      % (before, after, after - before))
                # a snapshot kept for each would be tens of MB
                self.assertLess(after - before, 16 * 1024)
                self.assertFalse(os.path.exists(d.store_dir("missing-0")), "nothing created for a missing store")

                self.assertEqual(stats("later")["node_count"], 0)
                write_files(d.storage_dir, [{"path": "fragments/later/p.parquet", "rows": SMALL},
                                            {"path": "ipc/ipc-only.arrow", "format": "ipc", "rows": SMALL}])
                self.assertEqual(stats("later")["node_count"], 4)
                # an IPC file alone is a store
                self.assertEqual(stats("ipc-only")["node_count"], 4)
                shutil.rmtree(d.store_dir("later"))
                self.assertEqual(stats("later")["node_count"], 0)
            finally:
                conn.close()


if __name__ == "__main__":
    unittest.main()
