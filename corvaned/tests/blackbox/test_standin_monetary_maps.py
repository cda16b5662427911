"""The stand-in backend's Monetary and Maps listings behind the real daemon,
over the sample storage root with an ontology that adds deals (money leaves
and a date) and sites (a location): every stored version of a deal's money
leaves is listed with its own stamp, money texts and JSON values are read and
unreadable ones left out, the rates route answers the symbols it knows, and
the location listing counts the entries that have coordinates."""
import unittest

from harness import shared_store_with
from test_standin_store import StoreCase


Shared = shared_store_with({
    "deal": ("Deal", "A deal", [("title", "text"), ("income", "InMoney"), ("cost", "OutMoney"), ("worth", "MoneyValue"),
                                ("on", "Date")]),
    "site": ("Site", "A site", [("where", "Location")]),
}, {"JWT_SECRET": "monetary-maps-test-secret"})
tearDownModule = Shared.close


class MonetaryMapsCase(StoreCase):
    shared = Shared
    deal = None

    def seed(self):
        created = self.create("Deal", {"title": "Retainer", "income": "999 usd", "cost": '{"amount": 20, "currency": "GBP"}',
                                       "worth": "lots", "on": "2025-03-10"})
        status, body = self.call("POST", "/api/instances/edit", {"instance_type": "Deal", "id": created["id"],
                                                                  "values": {"income": "200 USD"}})
        self.assertEqual(status, 200, body)
        self.create("Site", {"where": '{"formatted_address": "Quay", "lat": 51.45, "lng": -2.58}'})
        self.create("Site", {"where": "Somewhere"})
        MonetaryMapsCase.deal = created["id"]

    def test_money_leaves_of_every_version(self):
        status, body = self.call("GET", "/api/apps/monetary/data")
        self.assertEqual((status, body["ok"]), (200, True))
        mine = [r for r in body["records"] if r["id"] == self.deal]
        by_version = sorted({r["timestamp"] for r in mine})
        self.assertEqual(len(by_version), 2)
        first = sorted((r["category"], r["amount"], r["currency"]) for r in mine if r["timestamp"] == by_version[0])
        second = sorted((r["category"], r["amount"], r["currency"]) for r in mine if r["timestamp"] == by_version[1])
        self.assertEqual(first, [("In", 999.0, "USD"), ("Out", 20.0, "GBP")])
        self.assertEqual(second, [("In", 200.0, "USD"), ("Out", 20.0, "GBP")])
        for r in mine:
            self.assertEqual((r["type"], r["title"], r["date"], r["createdAt"]), ("Deal", "Retainer", "2025-03-10", by_version[0]))

    def test_rates(self):
        status, body = self.call("GET", "/api/apps/monetary/fx/rates?base=USD&symbols=USD,EUR,XYZ")
        self.assertEqual(status, 200)
        self.assertEqual((body["ok"], sorted(body["rates"]), body["stale"], body["provider"]), (True, ["EUR", "USD"], False, "standin"))
        self.assertIsInstance(body["fetchedAt"], int)
        status, body = self.call("GET", "/api/apps/monetary/fx/rates?base=EUR")
        self.assertEqual((status, body["ok"], body["error"]), (200, False, "Unsupported base currency EUR"))

    def test_locations(self):
        status, body = self.call("GET", "/api/apps/maps/locations")
        self.assertEqual((status, body["ok"]), (200, True))
        sites = [e for e in body["locations"] if e["instanceType"] == "Site"]
        self.assertEqual(sorted((e["location"]["query"], e["location"]["lat"]) for e in sites), [("Quay", 51.45), ("Somewhere", None)])
        self.assertEqual(body["count"], len(body["locations"]))
        self.assertEqual(body["count_with_coords"], sum(1 for e in body["locations"] if e["location"]["lat"] is not None))
        self.assertEqual(sites[0]["petioleName"], "where")

    def test_a_token_is_asked(self):
        for path in ("/api/apps/monetary/data", "/api/apps/monetary/fx/rates", "/api/apps/maps/locations"):
            self.assertEqual(self.call("GET", path, token=None)[0], 401, path)


if __name__ == "__main__":
    unittest.main()
