"""Stand-in routes the interface asks while it starts and signs in."""
import base64
import json
import time
import unittest

from harness import StandinClass
from test_standin_routes import SECRET, STAFF, sign


def claims_of(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


class BootRoutes(StandinClass):
    standin_env = {"JWT_SECRET": SECRET, "CRV_STANDIN_TEST_ROUTES": "1"}

    def test_startup_progress_climbs_to_ready(self):
        seen = []
        deadline = time.time() + 120  # a last guard: the loop ends at 100
        while time.time() < deadline:
            status, body = self.s.json("GET", "/api/startup-progress")
            self.assertEqual(status, 200)
            self.assertEqual(sorted(body), ["label", "pct"])
            if not seen or seen[-1] != body:
                seen.append(body)
            if body["pct"] == 100:
                break
            time.sleep(0.25)
        self.assertEqual(seen[-1], {"pct": 100, "label": "Ready"})
        pcts = [b["pct"] for b in seen]
        self.assertEqual(pcts, sorted(pcts))

    def test_onboarding_status_answers_has_user(self):
        status, body = self.s.json("GET", "/api/auth/onboarding-status")
        self.assertEqual(status, 200)
        self.assertIsInstance(body["has_user"], bool)

    def test_refresh_issues_a_later_token_for_the_same_staff(self):
        old = sign({"alg": "HS256"}, {"sub": STAFF[0], "iat": int(time.time()) - 100, "exp": int(time.time()) + 30})
        status, body = self.s.json("POST", "/api/auth/refresh", headers={"Authorization": "Bearer " + old})
        self.assertEqual(status, 200)
        new = claims_of(body["access_token"])
        self.assertEqual(new["sub"], STAFF[0])
        self.assertGreater(new["exp"], claims_of(old)["exp"])

    def test_refresh_refuses_missing_and_expired_tokens(self):
        expired = sign({"alg": "HS256"}, {"sub": STAFF[0], "exp": int(time.time()) - 1})
        for headers in ({}, {"Authorization": "Bearer " + expired}, {"Authorization": "Bearer not-a-jwt"}):
            self.assertEqual(self.s.json("POST", "/api/auth/refresh", headers=headers),
                             (401, {"detail": "Not authenticated"}), headers)


if __name__ == "__main__":
    unittest.main()
