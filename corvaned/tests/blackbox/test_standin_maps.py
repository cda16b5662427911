"""The stand-in backend's places routes as a real process: suggestions made
from the typed text (or an ok-false answer with its error text), normalising
that gives a text, a prediction record and a coordinates record a reproducible
location while a record with its own address keeps it, the failure answers the page reads, and the bearer token they ask for."""
import unittest

from harness import StandinClass
from test_standin_routes import SECRET


class Maps(StandinClass):
    standin_env = {"JWT_SECRET": SECRET}
    signed_in = True

    def post(self, path, body, auth=True):
        return self.s.json("POST", "/api/apps/maps/" + path, body, self.auth if auth else None)

    def test_suggestions_follow_the_text_and_failures_carry_their_text(self):
        status, body = self.post("places/autocomplete", {"input": " Main "})
        self.assertEqual(status, 200)
        self.assertTrue(body["ok"])
        self.assertEqual([p["description"] for p in body["predictions"]],
                         ["Main Street, Springfield", "Main Avenue, Shelbyville", "Main Plaza, Capital City"])
        self.assertEqual(len({p["place_id"] for p in body["predictions"]}), 3)
        for bad, error in (({"input": "unplaceable"}, "No places service for this input"), ({"input": "  "}, "input is required"),
                           ({}, "input is required")):
            with self.subTest(body=bad):
                self.assertEqual(self.post("places/autocomplete", bad), (200, {"ok": False, "error_message": error}))

    def test_normalising_texts_records_and_points(self):
        status, a = self.post("normalize", {"value": "1 Main St"})
        self.assertEqual(status, 200)
        self.assertEqual(self.post("normalize", {"value": "1 Main St"})[1], a)  # reproducible
        self.assertEqual(a["location"]["formatted_address"], "1 Main St")
        self.assertTrue(a["location"]["verified"])
        _, b = self.post("normalize", {"value": {"place_id": "p1", "description": "2 Side Rd"}})
        self.assertEqual((b["location"]["place_id"], b["location"]["formatted_address"]), ("p1", "2 Side Rd"))
        _, c = self.post("normalize", {"value": {"lat": 48.5, "lng": -2.25, "query": "48.5, -2.25"}})
        self.assertEqual(c["location"], {"lat": 48.5, "lng": -2.25, "formatted_address": "Near 48.5000, -2.2500",
                                         "verified": False, "provider": "standin", "query": "48.5, -2.25"})
        # a stored record with its own address and point, as a form confirms it again untouched
        stored = {"formatted_address": "12 Harbour Road, Bristol", "lat": 51.4545, "lng": -2.5879, "place_id": "pl-harbour",
                  "query": "12 Harbour Road, Bristol", "user_confirmed": True}
        _, d = self.post("normalize", {"value": stored})
        self.assertEqual(d["location"], {"formatted_address": "12 Harbour Road, Bristol", "lat": 51.4545, "lng": -2.5879,
                                         "place_id": "pl-harbour", "verified": True, "provider": "standin",
                                         "query": "12 Harbour Road, Bristol"})
        _, e = self.post("normalize", {"value": {"formatted_address": " 3 Quay St ", "lat": 1, "lng": 2}})
        self.assertEqual((e["location"]["formatted_address"], e["location"]["query"], e["location"]["lat"], "place_id" in e["location"]),
                         ("3 Quay St", "3 Quay St", 1.0, False))
        for bad in ("unresolvable place", "", None, {"lat": 95, "lng": 0}, {"lat": True, "lng": 1}, [1, 2]):
            with self.subTest(value=bad):
                status, body = self.post("normalize", {"value": bad})
                self.assertEqual(status, 200)
                self.assertFalse(body["ok"])

    def test_a_token_is_asked_and_bodies_are_checked(self):
        self.assertEqual(self.post("normalize", {"value": "x"}, auth=False)[0], 401)
        self.assertEqual(self.post("places/autocomplete", {"input": "abc"}, auth=False)[0], 401)
        self.assertEqual(self.s.call("POST", "/api/apps/maps/normalize", b"[1]", self.auth)[0], 422)
        self.assertEqual(self.s.call("POST", "/api/apps/maps/normalize", b"{bad", self.auth)[0], 422)


if __name__ == "__main__":
    unittest.main()
