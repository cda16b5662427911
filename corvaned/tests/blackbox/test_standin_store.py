"""The stand-in backend's store behind the real daemon, over the sample storage
root (samples/generate.sh, written by the independent npm writers): writes
through the stand-in reach the daemon's graph routes, version.bin counts them,
readers never see half-written files, answers keep to the signed-in user's
clearance, traversals agree with the daemon's, and bad input is refused."""
import json
import os
import struct
import sys
import threading
import time
import unittest
import urllib.parse

from harness import ADA, BACKEND_DIR, ModuleCase, SharedDaemon, sample_store_daemon, wait_until

sys.path.insert(0, BACKEND_DIR)
from backend import wsproto  # noqa: E402

# The stand-in's sign-in accounts (crv/backend/fixtures/staff.json) and their
# clearance in the sample store "auth".
# ADA: level 5
BEN = ("S-1002", "second-demo")    # level 2


def classification(instance):
    leaf = instance["leafValues"].get("__flat___classification")
    return int(leaf["values"][0]) if leaf and leaf["values"] else 0


Shared = SharedDaemon(lambda shared: sample_store_daemon({"JWT_SECRET": "standin-store-test-secret",
                                                        "CRV_STANDIN_TEST_ROUTES": "1"}))
tearDownModule = Shared.close


class StoreCase(ModuleCase):
    shared = Shared  # the cases of other modules name their own

    def token(self, account=ADA):
        return self.shared.token(account)

    def call(self, method, path, body=None, token=ADA, store=None, headers=None, raw=False):
        """(status, parsed JSON or None) through the daemon's pass-through; raw=True gives (status, headers, bytes)."""
        hdrs = dict(headers or {})
        if token is not None:
            hdrs["Authorization"] = "Bearer " + (self.token(token) if isinstance(token, tuple) else token)
        if store is not None:
            hdrs["X-Zentha-Store"] = store
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            hdrs.setdefault("Content-Type", "application/json")
        status, resp_headers, payload = self.d.request(method, path, body=data, headers=hdrs, timeout=30)
        if raw:
            return status, {k.lower(): v for k, v in resp_headers}, payload
        return status, (json.loads(payload) if payload else None)

    def graph(self, route, **query):
        """The daemon's own graph answer."""
        path = "/api/graph/%s?%s" % (route, urllib.parse.urlencode(query))
        status, _, payload = self.d.request("GET", path, timeout=30)
        self.assertEqual(status, 200, payload)
        return json.loads(payload)

    def version(self, store):
        with open(os.path.join(self.d.storage_dir, "fragments", store, "version.bin"), "rb") as f:
            return struct.unpack("<Q", f.read(8))[0]

    def create(self, instance_type, values, store=None, level=None, account=ADA):
        headers = {"X-Classification-Level": str(level)} if level is not None else None
        status, body = self.call("POST", "/api/instances", {"instance_type": instance_type, "values": values},
                                 token=account, store=store, headers=headers)
        self.assertEqual(status, 200, body)
        return body


class WritesReachTheDaemon(StoreCase):
    def events(self):
        status, _, conn = wsproto.connect("127.0.0.1", self.d.port, "/ws/events")
        self.assertEqual(status, 101)
        conn.sock.settimeout(15)
        return conn

    def next_event(self, conn, topic):
        while True:
            opcode, payload = conn.read_message()
            if opcode == wsproto.TEXT:
                frame = json.loads(payload)
                if frame.get("topic") == topic:
                    return frame

    def test_create_edit_archive_show_through_the_graph_routes(self):
        conn = self.events()
        before = self.version("default")
        created = self.create("Person", {"name": "Iris Vance", "works_for": "c2", "role": "Surveyor"}, level=1)
        self.assertEqual(self.next_event(conn, "graph:wal-updated")["data"], {"storeId": "default"})
        self.assertEqual(self.version("default"), before + 1)
        self.assertEqual((created["zentha_store"], created["object_key"], created["_classification"]),
                         ("default", "person_instance", 1))
        self.assertEqual(created["petiole"]["name"], {"ofBranch": "text", "value": "Iris Vance"})
        record = self.graph("instance_latest", instance_type="Person", instance_id=created["id"])["record"]
        self.assertEqual(record["leafValues"]["works_for"], {"ofBranch": "company", "values": ["c2"]})
        self.assertEqual(record["version"], 1)
        # the reference shows as a link of the daemon's graph
        links = self.graph("nodes_links")["links"]
        self.assertIn(("Person-" + created["id"], "Company-c2"), {(l["source"], l["target"]) for l in links})

        status, edited = self.call("POST", "/api/instances/edit",
                                   {"instance_type": "Person", "id": created["id"], "values": {"role": "Lead"}})
        self.assertEqual(status, 200, edited)
        self.assertEqual(edited["record"]["version"], 2)
        self.assertEqual(self.next_event(conn, "graph:wal-updated")["data"], {"storeId": "default"})
        record = self.graph("instance_latest", instance_type="Person", instance_id=created["id"])["record"]
        self.assertEqual((record["version"], record["leafValues"]["role"]["values"]), (2, ["Lead"]))
        self.assertEqual(record["leafValues"]["name"]["values"], ["Iris Vance"])

        for restore, present in ((False, False), (True, True)):
            status, body = self.call("POST", "/api/archive-instance",
                                     {"object_key": "person_instance", "instance_id": created["id"],
                                      "restore": restore})
            self.assertEqual((status, body), (200, {"ok": True, "zentha_store": "default"}))
            self.next_event(conn, "graph:wal-updated")
            answer = self.graph("instance_latest", instance_type="Person", instance_id=created["id"])
            self.assertEqual(answer["ok"], present)
        self.assertEqual(self.version("default"), before + 4)
        # written by rename: no temporary file is left beside the targets
        self.assertFalse([n for n in os.listdir(os.path.join(self.d.storage_dir, "ipc")) if n.startswith(".")])
        conn.sock.close()

    def test_the_sample_root_holds_auth_fragments(self):
        # what makes the desktop program's is_auth_storage_populated answer true
        names = os.listdir(os.path.join(self.d.storage_dir, "fragments", "auth"))
        self.assertTrue([n for n in names if n.endswith(".parquet")], names)

    def test_a_protected_value_is_stored_hashed_and_resolves(self):
        created = self.create("Person", {"name": "Hal Ort", "ssn": "222-33-4444"})
        stored = self.graph("instance_latest", instance_type="Person", instance_id=created["id"])["record"]
        digest = stored["leafValues"]["ssn"]["values"][0]
        self.assertRegex(digest, r"^[0-9a-f]{64}$")
        status, body = self.call("POST", "/api/ssn/resolve", {"hashes": [digest, "0" * 64, "short"]})
        self.assertEqual((status, body), (200, {"values": {digest: "222-33-4444"}}))

    def test_readers_polling_during_fifty_creates_get_only_complete_answers(self):
        store = "bulk"
        seen, failures, stop = {"daemon": [], "stand-in": []}, [], threading.Event()
        token = self.token()

        def answer(side):
            if side == "daemon":
                return self.d.request("GET", "/api/graph/all_instances?store_id=" + store, timeout=30)
            return self.d.request("GET", "/api/instances-all-with-timestamps", timeout=30,
                                  headers={"Authorization": "Bearer " + token, "X-Zentha-Store": store})

        def poll(side):
            while not stop.is_set():
                status, _, payload = answer(side)
                try:
                    instances = json.loads(payload)["instances"]
                except (ValueError, KeyError) as err:
                    failures.append((side, status, repr(err), payload[:200]))
                    continue
                if status != 200:
                    failures.append((side, status, payload[:200]))
                for inst in instances:
                    if set(inst["leafValues"]) != {"name", "location", "__flat___classification"}:
                        failures.append((side, "partial instance", inst))
                seen[side].append(len(instances))

        readers = [threading.Thread(target=poll, args=(side,)) for side in seen]
        for reader in readers:
            reader.start()
        try:
            for k in range(50):
                self.create("Site", {"name": "Site %02d" % k, "location": "Plot %d" % k}, store=store)
        finally:
            stop.set()
            for reader in readers:
                reader.join(60)
        self.assertEqual(failures, [])
        for side, counts in seen.items():
            self.assertGreater(len(counts), 1, side)
            self.assertEqual(counts, sorted(counts), "a later answer of the %s held fewer instances" % side)
        self.assertEqual(len(self.graph("all_instances", store_id=store)["instances"]), 50)
        self.assertEqual(self.version(store), 50)


class Clearance(StoreCase):
    def set_level(self, staff_id, level):
        status, ids = self.call("GET", "/api/instance-ids", store="auth")
        self.assertEqual(status, 200, ids)
        status, users = self.call("POST", "/api/query-processed", {"ofBranch": "text", "value": staff_id},
                                  store="auth")
        user = [u for u in users["instances"] if u["instanceType"] == "User"][0]
        status, body = self.call("POST", "/api/instances/edit", {"instance_type": "User", "id": user["instanceId"],
                                                                 "values": {"clearance_level": level}}, store="auth")
        self.assertEqual(status, 200, body)

    def test_answers_keep_to_the_user_level(self):
        everything = self.graph("all_instances")["instances"]
        levels = {"%s-%s" % (i["instanceType"], i["instanceId"]): classification(i) for i in everything}
        self.assertEqual(set(levels.values()), {0, 1, 2, 3, 4, 5})
        try:
            for level in range(6):
                self.set_level(BEN[0], level)
                allowed = {k for k, v in levels.items() if v <= level}
                status, mine = self.call("GET", "/api/apps/clearance_admin/my-clearance", token=BEN)
                self.assertEqual(mine["clearance_level"], level)
                _, everyone = self.call("GET", "/api/instances-all-with-timestamps", token=BEN)
                keys = {"%s-%s" % (i["instanceType"], i["instanceId"]) for i in everyone["instances"]}
                self.assertEqual(keys & set(levels), allowed, level)
                _, graph = self.call("GET", "/api/apps/d3graph/nodes-links", token=BEN)
                self.assertEqual({n["id"] for n in graph["nodes"]} & set(levels), allowed, level)
                self.assertTrue(all(l["source"] in keys and l["target"] in keys for l in graph["links"]))
                _, walk = self.call("POST", "/api/apps/d3graph/traverse-levels",
                                    {"startKey": "type::Person", "maxDepth": 3}, token=BEN)
                self.assertTrue(set(walk["instances"]) <= allowed | (keys - set(levels)), level)
                self.assertTrue(all(a in walk["levels"] and b in walk["levels"] for a, b in walk["edges"]))
                _, ids = self.call("GET", "/api/instance-ids", token=BEN)
                self.assertEqual({"%s-%s" % (t, i) for t, e in ids.items() for i in e["ids"]} & set(levels),
                                 allowed, level)
                _, found = self.call("POST", "/api/query-processed", {"ofBranch": "Person", "value": "*"}, token=BEN)
                self.assertTrue(all(classification(i) <= level for i in found["instances"]))
            # nobody creates above their own clearance
            status, body = self.call("POST", "/api/instances", {"instance_type": "Site", "values": {"name": "x"}},
                                     token=BEN, headers={"X-Classification-Level": "5"})
            self.assertEqual(status, 200, body)
            self.set_level(BEN[0], 1)
            status, body = self.call("POST", "/api/instances", {"instance_type": "Site", "values": {"name": "x"}},
                                     token=BEN, headers={"X-Classification-Level": "4"})
            self.assertEqual((status, body), (403, {"detail": "Classification above your clearance"}))
        finally:
            self.set_level(BEN[0], 2)

    def test_hidden_instances_are_not_answered_one_by_one(self):
        # Farah (p6) is at level 5, Ben at 2
        status, body = self.call("GET", "/api/instance-latest?type=Person&id=p6", token=BEN)
        self.assertEqual((status, body["ok"], body["record"]), (200, False, None))
        status, body = self.call("GET", "/api/instance-latest?type=Person&id=p6")
        self.assertTrue(body["ok"])
        # the hash of a hidden instance does not resolve for Ben
        digest = body["record"]["leafValues"]["ssn"]["values"][0]
        self.assertEqual(self.call("POST", "/api/ssn/resolve", {"hashes": [digest]}, token=BEN)[1], {"values": {}})
        self.assertEqual(self.call("POST", "/api/ssn/resolve", {"hashes": [digest]})[1]["values"],
                         {digest: "555-12-3456"})


class Traversals(StoreCase):
    BODIES = [
        {"startInstanceType": "Person", "startInstanceId": "p1", "maxDepth": 2},
        {"startKey": "Person-p6", "maxDepth": 3, "algo": "BFS"},
        {"startKey": "Project-pr1", "maxDepth": 0, "algo": "dfs"},
        {"startKey": "type::Project", "maxDepth": 1},
        {"startKey": "leaf::location::12 Harbour Road, Bristol", "maxDepth": 2},
        {"startKey": "leaf::text::Remote", "maxDepth": 0},
        {"startKey": "x", "startKeys": ["Company-c1", "Document-d2", "Nobody-n"], "maxDepth": 40},
        {"startKey": "Person-nobody"},
        {"startKey": "Site-s1", "maxDepth": 2, "store_id": "fieldwork"},
    ]

    def test_answers_agree_with_the_daemon(self):
        for body in self.BODIES:
            store = body.get("store_id")
            for route in ("/api/apps/graph/traverse-levels", "/api/apps/d3graph/traverse-levels"):
                with self.subTest(body=body, route=route):
                    status, mine = self.call("POST", route, body, store=store)
                    self.assertEqual(status, 200, mine)
                    status, _, payload = self.d.request("POST", "/api/graph/traverse_levels", json.dumps(body),
                                                        {"Content-Type": "application/json"}, timeout=30)
                    self.assertEqual(status, 200, payload)
                    theirs = json.loads(payload)
                    self.assertEqual(list(mine), list(theirs))
                    for field in ("ok", "algo", "startKey", "startKeys", "maxDepth", "levels", "instances"):
                        self.assertEqual(mine[field], theirs[field], field)
                    self.assertEqual(sorted(mine["order"]), sorted(theirs["order"]))
                    self.assertEqual(sorted(map(tuple, mine["edges"])), sorted(map(tuple, theirs["edges"])))
                    self.assertEqual(set(mine["leafValuesIndex"]), set(theirs["leafValuesIndex"]))
                    # breadth first: levels never go down along the order
                    if theirs["algo"] == "bfs":
                        depths = [mine["levels"][k] for k in mine["order"]]
                        self.assertEqual(depths, sorted(depths))

    def test_a_missing_start_is_refused(self):
        status, body = self.call("POST", "/api/apps/graph/traverse-levels", {"maxDepth": 2})
        self.assertEqual(status, 422)
        self.assertEqual(body["detail"][0]["loc"], ["body", "startKey"])


def shape(value):
    """The JSON shape: object keys with their value kinds, one level deep."""
    if isinstance(value, dict):
        return {k: type(v).__name__ for k, v in value.items()}
    return type(value).__name__


class Routes(StoreCase):
    def test_route_shapes(self):
        person = self.create("Person", {"name": "Shape Test"})
        cases = [
            ("GET", "/api/leaves-values", None, None,
             lambda b: "Remote" in b["location"] and b["Date"] == ["2024-01-15", "2024-03-01", "2024-09-30"]
             and len(b["ssn"]) >= 3),
            ("GET", "/api/leaves-values-resolved", None, None, lambda b: "ssn" not in b and b["InMoney"] and b["OutMoney"]),
            ("GET", "/api/instance-types", None, None,
             lambda b: b["ok"] is True and {"Person", "Project"} <= set(b["instance_types"])),
            ("GET", "/api/instance-types/with-location-leaf", None, None,
             lambda b: set(b["instance_types"]) == {"Company", "Person", "Site"}),
            ("GET", "/api/instance-type-metadata", None, None,
             lambda b: b["Person"] == {"description": "A person of the organisation"}),
            ("POST", "/api/instances/edit", {"instance_type": "Person", "id": person["id"], "values": {"role": "x"}},
             None, lambda b: shape(b) == {"record": "dict", "zentha_store": "str", "object_key": "str",
                                          "timestamp": "str"} and b["record"]["version"] == 2),
            ("GET", "/api/instance-latest?type=Project&id=pr1", None, None,
             lambda b: b["ok"] and b["record"]["version"] == 2 and b["record"]["_classification"] == 1
             and b["record"]["petiole"]["status"] == {"ofBranch": "text", "value": "delivered"}),
            ("GET", "/api/instance-versions?type=Project&id=pr1", None, None,
             lambda b: b["ok"] and b["error"] is None and [v["version"] for v in b["instances"]] == [2, 1]
             and b["instances"][1]["leafValues"]["status"]["values"] == ["active"]),
            ("GET", "/api/instances-all-with-timestamps", None, None,
             lambda b: set(b["instances"][0]) == {"instanceType", "instanceId", "leafValues", "timestamp",
                                                  "createdAt"}),
            ("GET", "/api/instance-ids", None, None,
             lambda b: b["Document"] == {"ids": ["d1", "d2", "d3"], "leaf_type": "Document"}),
            ("GET", "/api/instance-ids?include_archived=true", None, None, lambda b: "d4" in b["Document"]["ids"]),
            ("GET", "/api/instance-ids", None, "agents",
             lambda b: b == {"Agent": {"ids": ["a1", "a2", "a3"], "leaf_type": "Agent"}}),
            ("POST", "/api/query-processed", {"ofBranch": "company", "value": "c1"}, None,
             lambda b: b["query"] == {"ofBranch": "company", "value": "c1"}
             and {i["instanceId"] for i in b["instances"]} == {"p1", "p2", "p3", "pr2"}),
            ("POST", "/api/query-processed", {"ofBranch": "Project", "value": "*"}, None,
             lambda b: {i["instanceId"] for i in b["instances"]} == {"pr1", "pr2", "pr3"}),
            ("GET", "/api/zentha/stores", None, "fieldwork",
             lambda b: b["stores"] == [{"id": "default", "label": "Default workspace", "active": False},
                                       {"id": "fieldwork", "label": "Field office", "active": True}]
             or ({"default", "fieldwork"} <= {s["id"] for s in b["stores"]})),
            ("POST", "/api/zentha/stores", {"name": "Night Shift"}, None,
             lambda b: b["store"] == {"id": "night-shift", "label": "Night Shift", "active": False}
             and "night-shift" in {s["id"] for s in b["stores"]}),
            ("GET", "/api/world-model", None, None,
             lambda b: b["selected"] == "base_ontology.json" and b["options"][0]["file"] == "base_ontology.json"),
            ("POST", "/api/world-model", {"ontology_file": "base_ontology.json"}, None,
             lambda b: b["ok"] and b["selected"] == "base_ontology.json" and b["active_path"].endswith(".json")),
            ("GET", "/api/apps/clearance_admin/my-clearance", None, None, lambda b: b["clearance_level"] == 5),
            ("GET", "/api/apps/d3graph/nodes-links", None, None,
             lambda b: b["ok"] and "x" not in b["nodes"][0] and b["nodes"][0]["kind"] == "instance"
             and set(b["links"][0]) == {"source", "target", "petioles", "branches", "label"}),
            ("POST", "/api/ssn/resolve", {"hashes": []}, None, lambda b: b == {"values": {}}),
        ]
        for method, path, body, store, check in cases:
            with self.subTest(method=method, path=path, store=store):
                status, answer = self.call(method, path, body, store=store)
                self.assertEqual(status, 200, answer)
                self.assertTrue(check(answer), json.dumps(answer)[:600])

    def test_form_etag_and_validation(self):
        status, headers, payload = self.call("GET", "/api/form?type=Project", raw=True)
        self.assertEqual(status, 200)
        form = json.loads(payload)
        self.assertEqual((form["type"], form["title"]), ("Project", "Project"))
        fields = {f["name"]: f for f in form["fields"]}
        self.assertEqual(list(fields["status"]), ["name", "ofBranch", "placeholder", "cardinality", "required",
                                                  "enum_options", "id_of_instance_type", "target_leaf_type",
                                                  "auto_gen", "is_id_leaf", "api", "format_requirement", "example",
                                                  "imask", "input_placeholder"])
        self.assertEqual(fields["status"]["enum_options"], ["planned", "active", "delivered"])
        self.assertEqual((fields["owner"]["id_of_instance_type"], fields["members"]["cardinality"]), ("Company", 0))
        etag = headers["etag"]
        status, headers, payload = self.call("GET", "/api/form?type=project", headers={"If-None-Match": etag},
                                             raw=True)
        self.assertEqual((status, payload, headers["etag"]), (304, b"", etag))
        self.assertEqual(self.call("GET", "/api/form?type=Person", headers={"If-None-Match": etag})[0], 200)
        self.assertEqual(self.call("GET", "/api/form?type=Nothing"), (404, {"detail": "Unknown instance type: Nothing"}))

        ok = {"instance_type": "Project", "values": {"name": "P", "status": "active", "owner": "c1"}}
        status, body = self.call("POST", "/api/form/validate", ok)
        self.assertEqual((status, body["ok"], body["record"]["petiole"]["status"]["value"]), (200, True, "active"))
        refused = [
            ({"status": "active"}, "name", "Field required"),
            ({"name": "P", "status": "done"}, "status", "Value must be one of: planned, active, delivered"),
            ({"name": "P", "owner": "c9"}, "owner", "No Company with id c9"),
            ({"name": "P", "start_date": "15/01/2024"}, "start_date", "Date must read YYYY-MM-DD"),
            ({"name": "P", "budget": "lots"}, "budget", "Value must be a number"),
            ({"name": ["P", "Q"]}, "name", "Only one value is allowed"),
            ({"name": "P", "colour": "red"}, "colour", "Unknown field"),
        ]
        for values, field, msg in refused:
            with self.subTest(values=values):
                status, body = self.call("POST", "/api/form/validate",
                                         {"instance_type": "Project", "values": values})
                self.assertEqual(status, 422)
                self.assertEqual([(d["loc"], d["msg"]) for d in body["detail"]], [(["body", field], msg)])
        # a create is checked the same way
        status, body = self.call("POST", "/api/instances", {"instance_type": "Project", "values": {}})
        self.assertEqual((status, body["detail"][0]["loc"]), (422, ["body", "name"]))

    def test_bad_input(self):
        cases = [
            ("POST", "/api/instances", b"{not json", ADA, None, 422, lambda b: b["detail"][0]["loc"] == ["body"]),
            ("POST", "/api/instances", {"values": {}}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "instance_type"]),
            ("POST", "/api/instances/edit", {"instance_type": "Person", "values": {}}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "id"]),
            ("POST", "/api/instances", {"instance_type": "Person", "values": []}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "values"]),
            ("POST", "/api/archive-instance", {"object_key": "person_instance"}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "instance_id"]),
            ("POST", "/api/query-processed", {"ofBranch": "text"}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "value"]),
            ("POST", "/api/ssn/resolve", {"hashes": "abc"}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["body", "hashes"]),
            ("GET", "/api/instance-latest?type=Person", None, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["query", "id"]),
            ("GET", "/api/form", None, ADA, None, 422, lambda b: b["detail"][0]["loc"] == ["query", "type"]),
            ("POST", "/api/instances", {"instance_type": "Nope", "values": {}}, ADA, None, 404,
             lambda b: b == {"detail": "Unknown instance type: Nope"}),
            ("POST", "/api/instances/edit", {"instance_type": "Person", "id": "zz", "values": {}}, ADA, None, 404,
             lambda b: b == {"detail": "Instance not found"}),
            ("GET", "/api/no-such-route", None, ADA, None, 404, lambda b: b == {"detail": "Not Found"}),
            ("GET", "/api/instance-ids", None, None, None, 401, lambda b: isinstance(b["detail"], str)),
            ("GET", "/api/instance-ids", None, "not.a.token", None, 401, lambda b: isinstance(b["detail"], str)),
            ("POST", "/api/apps/graph/traverse-levels", {"startKey": "x"}, None, None, 401,
             lambda b: isinstance(b["detail"], str)),
            ("GET", "/api/instance-ids", None, ADA, "../auth", 400, lambda b: b == {"detail": "invalid store id"}),
            ("GET", "/api/instance-ids", None, ADA, "a/b", 400, lambda b: b == {"detail": "invalid store id"}),
            ("GET", "/api/instance-ids", None, BEN, "auth", 403,
             lambda b: b == {"detail": "Store auth needs clearance 5"}),
            ("POST", "/api/instances/edit", {"instance_type": "User", "id": "u2", "values": {"clearance_level": 5}},
             BEN, "auth", 403, lambda b: b == {"detail": "Store auth needs clearance 5"}),
            ("POST", "/api/instances", {"instance_type": "Site", "values": {"name": "x"}}, ADA, None, 422,
             lambda b: b["detail"][0]["loc"] == ["header", "X-Classification-Level"], {"X-Classification-Level": "7"}),
        ]
        for method, path, body, account, store, want, check, *headers in cases:
            with self.subTest(method=method, path=path, body=body, store=store):
                status, answer = self.call(method, path, body, token=account, store=store,
                                           headers=headers[0] if headers else None)
                self.assertEqual(status, want, answer)
                self.assertTrue(check(answer), answer)

    def test_scripted_failures_replace_the_answer(self):
        try:
            for script, want in (({"path": "/api/instance-ids", "status": 500}, (500, {"detail":
                                                                                        "Internal Server Error"})),
                                 ({"path": "/api/leaves-values", "status": 200, "body": []}, (200, []))):
                status, _ = self.call("POST", "/api/_test/script", script, token=None)
                self.assertEqual(status, 200)
                self.assertEqual(self.call("GET", script["path"]), want)
        finally:
            self.call("POST", "/api/_test/reset", {}, token=None)
        self.assertEqual(self.call("GET", "/api/instance-ids")[0], 200)


def sse_events(payload):
    """(name, data) of each complete LF-framed block of an event stream."""
    out = []
    for chunk in payload.decode("utf-8").split("\n\n")[:-1]:
        fields = dict(line.split(": ", 1) for line in chunk.split("\n") if ": " in line)
        out.append((fields.get("event"), json.loads(fields["data"])))
    return out


class AgentWrites(StoreCase):
    """An agent run's approved zentha_write lands in the store the run names, through the write path."""

    def test_the_ok_write_of_a_run_shows_through_the_daemon(self):
        for store in ("default", "fieldwork"):
            with self.subTest(store=store):
                status, _, conn = wsproto.connect("127.0.0.1", self.d.port, "/ws/events")
                self.assertEqual(status, 101)
                conn.sock.settimeout(15)
                before = self.version(store) if os.path.exists(
                    os.path.join(self.d.storage_dir, "fragments", store, "version.bin")) else 0
                headers = {"Content-Type": "application/json"}
                if store != "default":
                    headers["X-Zentha-Store"] = store
                status, _, payload = self.d.request(
                    "POST", "/api/apps/agent/execute", body=json.dumps({"task_id": "w-" + store,
                                                                        "agent_id": "ui_writes"}),
                    headers=headers, timeout=30)
                self.assertEqual(status, 200, payload)
                events = sse_events(payload)
                results = [d["result"] for n, d in events if n == "tool_call_result"]
                self.assertEqual(len(results), 3)
                written = json.loads(results[0])
                self.assertEqual(json.loads(results[1])["ok"], False)
                with self.assertRaises(ValueError):
                    json.loads(results[2])
                self.assertEqual((written["ok"], written["object_key"], written["model_name"], written["is_update"]),
                                 (True, "person_instance", "Person", False))
                self.assertEqual(written["instance"]["instanceId"], written["instance_id"])
                self.assertEqual(events[-1], ("done", {"status": "completed", "output_instance_id":
                                                       written["instance_id"], "total_rounds": 1}))
                frame = WritesReachTheDaemon.next_event(self, conn, "graph:wal-updated")
                self.assertEqual(frame["data"], {"storeId": store})
                self.assertEqual(self.version(store), before + 1)
                record = self.graph("instance_latest", store_id=store, instance_type="Person",
                                    instance_id=written["instance_id"])["record"]
                self.assertEqual(record["leafValues"]["name"]["values"], ["Agent Person w-" + store])
                conn.sock.close()


    def test_an_approved_write_goes_into_the_store_its_run_began_in(self):
        status, _, stream = self.call("POST", "/api/apps/agent/round-table", {
            "task_id": "chat-f", "moderator_id": "ui_rt_approval", "agent_ids": ["ui_rt_approval"]}, store="fieldwork",
            raw=True)
        self.assertEqual(sse_events(stream)[-1], ("done", {"status": "awaiting_approval", "total_rounds": 1}))
        args = {"object_key": "person_instance", "petioles": {"name": "Grace Field"}}

        def approve(task, fc_id, store):
            status, written = self.call("POST", "/api/apps/workflows/%s/approve-one" % task,
                                        {"fc_id": fc_id, "tool_name": "zentha_write", "tool_args": args}, store=store)
            self.assertEqual(status, 200, written)
            self.assertFalse(written["is_error"], written)
            return written["instance_id"]

        def stores_holding(instance_id):
            return [s for s in ("default", "fieldwork") if self.graph(
                "instance_latest", store_id=s, instance_type="Person", instance_id=instance_id).get("record")]

        # approved from a page showing another store: none named, or the default one
        for fc_id, store in (("fc-1", None), ("fc-2", "default")):
            with self.subTest(approving_store=store):
                self.assertEqual(stores_holding(approve("chat-f", fc_id, store)), ["fieldwork"])
        # a task no run started writes where the request says
        self.assertEqual(stores_holding(approve("chat-none", "fc-3", "fieldwork")), ["fieldwork"])

    def test_a_task_whose_runs_start_in_two_stores_keeps_the_store_of_its_latest_run(self):
        args = {"object_key": "person_instance", "petioles": {"name": "Grace Turn"}}

        def stores_holding(instance_id):
            return [s for s in ("default", "fieldwork") if self.graph(
                "instance_latest", store_id=s, instance_type="Person", instance_id=instance_id).get("record")]

        def approved(fc_id, store):
            status, written = self.call("POST", "/api/apps/workflows/chat-turn/approve-one",
                                        {"fc_id": fc_id, "tool_name": "zentha_write", "tool_args": args}, store=store)
            self.assertEqual(status, 200, written)
            self.assertFalse(written["is_error"], written)
            return written["instance_id"]

        def continued(store):
            # the continuation writes a Person of its own: where it lands is the store it ran in
            status, _, stream = self.call("POST", "/api/apps/agent/continue", {
                "task_id": "chat-turn", "agent_id": "ui_writes", "session_dir": "", "from_round": 1}, store=store,
                raw=True)
            self.assertEqual(status, 200, stream)
            results = [d["result"] for n, d in sse_events(stream) if n == "tool_call_result"]
            self.assertTrue(results, "the continued run wrote nothing")
            return json.loads(results[0])["instance_id"]

        # each run is started in one store and decided from a page showing the other
        for started_in, decided_in in (("fieldwork", "default"), ("default", "fieldwork"), ("fieldwork", "default")):
            with self.subTest(started_in=started_in):
                status, _, stream = self.call("POST", "/api/apps/agent/round-table", {
                    "task_id": "chat-turn", "moderator_id": "ui_rt_approval", "agent_ids": ["ui_rt_approval"]},
                    store=started_in, raw=True)
                self.assertEqual(sse_events(stream)[-1], ("done", {"status": "awaiting_approval", "total_rounds": 1}))
                self.assertEqual(stores_holding(approved("fc-" + started_in, decided_in)), [started_in],
                                 "the approval left the store of the task's latest run")
                self.assertEqual(stores_holding(continued(decided_in)), [started_in],
                                 "the continued run left the store of the task's latest run")
                # a continuation moves nothing: the next approval still goes to the run's store
                self.assertEqual(stores_holding(approved("fc-after-" + started_in, decided_in)), [started_in],
                                 "a continuation moved the task to the store it was asked from")


if __name__ == "__main__":
    unittest.main()
