"""Listings of the data apps, read from the signed-in user's store (backend/store.py).

GET /api/apps/calendar/events?model=<type>&start_fields=a,b&end_fields=..&title_fields=..
    -> {ok, events: [{id, title, start, end, instanceType, instanceId}]}: one entry per live
       instance of the type with a start (the first listed leaf holding a value); the title
       is the first listed leaf with a value, else "<type> <id>"; end null when none.
GET /api/apps/calendar/date-leaves?date_leaf_type=<branch>&title_fields=..
    -> {ok, events}: one entry per value of every leaf of that branch, id
       "<type>:<id>:<leaf>:<index>", end null.
Values are passed on as stored: the interface reads loose dates itself.
"""
from backend.routes.instances import Context, _guard, _param


def _fields(request, name):
    raw = _param(request, name, required=False) or ""
    return [f.strip() for f in raw.split(",") if f.strip()]


def _first(rec, names):
    for name in names:
        leaf = rec.leaves.get(name)
        for value in (leaf or {}).get("values") or []:
            if isinstance(value, str) and value.strip():
                return value
    return None


def _entry(entry_id, title, start, end, rec):
    return {"id": entry_id, "title": title, "start": start, "end": end,
            "instanceType": rec.instance_type, "instanceId": rec.instance_id}


@_guard
def calendar_events(request):
    ctx = Context(request)
    model = _param(request, "model")
    starts, ends, titles = (_fields(request, n) for n in ("start_fields", "end_fields", "title_fields"))
    if not starts:
        starts = ["startDate", "date"]
    events = []
    for rec in ctx.live():
        if rec.instance_type != model:
            continue
        start = _first(rec, starts)
        if start is None:
            continue
        title = _first(rec, titles) or "%s %s" % (model, rec.instance_id)
        events.append(_entry("%s:%s" % (model, rec.instance_id), title, start, _first(rec, ends), rec))
    return 200, {"ok": True, "events": events}


@_guard
def calendar_date_leaves(request):
    ctx = Context(request)
    branch = _param(request, "date_leaf_type", required=False) or "Date"
    titles = _fields(request, "title_fields")
    events = []
    for rec in ctx.live():
        for name, leaf in rec.leaves.items():
            if leaf.get("ofBranch") != branch:
                continue
            title = _first(rec, titles) or "%s %s • %s" % (rec.instance_type, rec.instance_id, name)
            for index, value in enumerate(leaf.get("values") or []):
                if isinstance(value, str) and value.strip():
                    events.append(_entry("%s:%s:%s:%d" % (rec.instance_type, rec.instance_id, name, index),
                                         title, value, None, rec))
    return 200, {"ok": True, "events": events}


ROUTES = [
    ("GET", r"/api/apps/calendar/events", calendar_events),
    ("GET", r"/api/apps/calendar/date-leaves", calendar_date_leaves),
]

