"""User feedback and the apps' activity feed.

POST /api/feedback {subject, message, context}  -> {ok: true, id}
GET  /api/apps/feed/entries?limit=<1..500>      -> {ok: true, entries} (from fixtures/feed.json, in recording order:
     two days interleaved, a SYSTEM actor, an id inside a longer word, one entry without a readable time)
"""
import itertools

from backend import fixtures, validate

_ids = itertools.count(1)


def feedback(request):
    body = validate.json_body(request, required=("subject", "message"),
                              types={"subject": (str, "string"), "message": (str, "string"),
                                     "context": ((dict, type(None)), "dictionary")})
    for name in ("subject", "message"):
        if not body[name].strip():
            raise validate.unprocessable(["body", name], "String should have at least 1 character", "string_too_short")
    return 200, {"ok": True, "id": "fb-%d" % next(_ids)}


def feed_entries(request):
    limit = validate.int_param(request, "limit", 10, 1, 500)
    return 200, {"ok": True, "entries": fixtures.table("feed")["entries"][:limit]}


ROUTES = [
    ("POST", r"/api/feedback", feedback),
    ("GET", r"/api/apps/feed/entries", feed_entries),
]
