"""The stand-in backend's data-app listings behind the real daemon, over the
sample storage root with an ontology that adds events and tasks: calendar
events take the first listed leaf that holds a value (an end before its start
is passed on as stored), date leaves list one entry per value of the branch
asked for (a bare year included), the feed lists its scenario in recording
order, and bad input is refused."""
import unittest
import urllib.parse

from harness import shared_store_with
from test_standin_store import StoreCase


Shared = shared_store_with({
    "event": ("Event", "A dated event", [("title", "text"), ("hasStartDate", "Date"), ("hasEndDate", "Date"), ("onDate", "Date")]),
    "task": ("Task", "A task", [("hasToDoList", "text"), ("hasDueDate", "Date")]),
    "era": ("Era", "A year", [("name", "text"), ("began", "Year")]),
}, {"JWT_SECRET": "data-apps-test-secret", "CRV_STANDIN_TEST_ROUTES": "1"})
tearDownModule = Shared.close


class DataAppsCase(StoreCase):
    shared = Shared

    def seed(self):
        for instance_type, values in (
                ("Event", {"title": "Backwards", "hasStartDate": "2024-05-10", "hasEndDate": "2024-05-01"}),
                ("Event", {"onDate": "2024-06-01"}),
                ("Event", {"title": "Undated"}),
                ("Task", {"hasToDoList": "File it", "hasDueDate": "2024-07-01"}),
                ("Era", {"name": "Launch", "began": "2024"})):
            status, body = self.call("POST", "/api/instances", {"instance_type": instance_type, "values": values})
            self.assertEqual(status, 200, body)

    def listing(self, path, **params):
        status, body = self.call("GET", path + "?" + urllib.parse.urlencode(params))
        self.assertEqual(status, 200, body)
        self.assertTrue(body["ok"])
        return body["events"]

    def test_calendar_events(self):
        events = self.listing("/api/apps/calendar/events", model="Event",
                              start_fields="hasStartDate,startDate,onDate", end_fields="hasEndDate,dueDate",
                              title_fields="title,name")
        by_start = {e["start"]: e for e in events}
        self.assertEqual(sorted(by_start), ["2024-05-10", "2024-06-01"])
        self.assertEqual((by_start["2024-05-10"]["title"], by_start["2024-05-10"]["end"]), ("Backwards", "2024-05-01"))
        untitled = by_start["2024-06-01"]
        self.assertEqual((untitled["title"], untitled["end"], untitled["instanceType"]),
                         ("Event " + untitled["instanceId"], None, "Event"))
        self.assertEqual(untitled["id"], "Event:" + untitled["instanceId"])
        tasks = self.listing("/api/apps/calendar/events", model="Task", start_fields="hasDueDate",
                             title_fields="hasToDoList")
        self.assertEqual([(t["title"], t["start"]) for t in tasks], [("File it", "2024-07-01")])

    def test_date_leaves(self):
        years = self.listing("/api/apps/calendar/date-leaves", date_leaf_type="Year", title_fields="name")
        self.assertEqual([(e["title"], e["start"], e["end"], e["instanceType"]) for e in years],
                         [("Launch", "2024", None, "Era")])
        self.assertEqual(years[0]["id"], "Era:%s:began:0" % years[0]["instanceId"])
        days = self.listing("/api/apps/calendar/date-leaves", date_leaf_type="Date")
        self.assertIn("2024-06-01", [e["start"] for e in days])

    def test_feed_scenario(self):
        status, body = self.call("GET", "/api/apps/feed/entries?limit=300")
        self.assertEqual(status, 200)
        entries = body["entries"]
        self.assertEqual([e["timestamp"][:10] for e in entries], ["2024-05-02", "2024-05-01", "2024-05-02", ""])
        self.assertEqual(entries[1]["actor"], "SYSTEM")
        self.assertIn("pr1x", entries[2]["text"])

    def test_vault_listings(self):
        status, body = self.call("GET", "/api/apps/vault/documents?include_missing=false&limit=5000")
        self.assertEqual(status, 200)
        self.assertIn("coldline", [r["storage_tier"] for r in body["items"]])
        status, body = self.call("GET", "/api/apps/vault/orphans?include_staging=true&include_legacy=true"
                                 "&include_versioned=false", store="fieldwork")
        self.assertEqual((status, body["ok"], body["store"], body["total"]), (200, True, "fieldwork", 2))
        found = {}
        for version in range(1, 7):
            status, body = self.call("GET", "/api/apps/vault/documents/by-instance/document/d1/v/%d" % version)
            self.assertEqual(status, 200)
            found[version] = [r["stored_name"] for r in body["items"]]
        self.assertEqual([v for v in found if found[v]], [1, 2, 4])
        self.assertEqual(found[4], ["vault/model-card.md"])
        for path in ("/api/apps/vault/documents", "/api/apps/vault/orphans"):
            self.assertEqual(self.call("GET", path, token=None)[0], 401, path)

    def test_vault_download(self):
        status, headers, data = self.call("GET", "/api/apps/vault/artifact/vault/figures.csv?store=default&download=1",
                                          token=None, raw=True)
        self.assertEqual((status, headers["content-disposition"]), (200, 'attachment; filename="figures.csv"'))
        self.assertTrue(data.startswith(b"quarter,units"))
        status, headers, _ = self.call("GET", "/api/apps/vault/artifact/vault/figures.csv?store=default", token=None, raw=True)
        self.assertEqual((status, "content-disposition" in headers), (200, False))
        for name in ("vault/%2E%2E/%2E%2E/secret", "..%2Fdefault-secret.txt", "vault/missing.txt"):
            self.assertEqual(self.call("GET", "/api/apps/vault/artifact/" + name + "?store=default", token=None)[0],
                             404, name)

    def test_bad_input(self):
        status, body = self.call("GET", "/api/apps/calendar/events")
        self.assertEqual((status, body["detail"][0]["loc"]), (422, ["query", "model"]))
        self.assertEqual(self.call("GET", "/api/apps/calendar/events?model=Event", token=None)[0], 401)
        self.assertEqual(self.call("GET", "/api/apps/calendar/date-leaves?date_leaf_type=Nothing")[1]["events"], [])


if __name__ == "__main__":
    unittest.main()
