"""Places suggestions and location normalising for location fields.

POST /api/apps/maps/places/autocomplete {input}   {ok: true, predictions: [{place_id, description, types}]}
POST /api/apps/maps/normalize {value}              {ok: true, location: {...}} or {ok: false, error_message}
GET  /api/apps/maps/locations                       {ok, count, count_with_coords, locations}: one entry per
                                                    value of every location leaf of the live instances

There is no places service behind the stand-in: suggestions are made from the
typed text, and normalising gives every value a fixed, reproducible point, so
tests can follow a value from the field to the confirmed record. A record that
carries its own address keeps it (with its point and place id); only bare
coordinates get a made-up "Near …" address. Both want a
bearer token like every route with user data.
"""
import hashlib
import json

from backend import store as st
from backend.app import HTTPError
from backend.routes.auth import require_staff
from backend.routes.instances import Context, _guard


def _body(request):
    try:
        body = request.json()
    except Exception:
        raise HTTPError(422, {"detail": [{"loc": ["body"], "msg": "invalid JSON", "type": "value_error"}]})
    if not isinstance(body, dict):
        raise HTTPError(422, {"detail": [{"loc": ["body"], "msg": "expected an object", "type": "type_error"}]})
    return body


def _point(text):
    """A stable point for a text, inside the map's usual range."""
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    lat = 30.0 + digest[0] / 255.0 * 20.0
    lng = -120.0 + digest[1] / 255.0 * 40.0
    return round(lat, 6), round(lng, 6)


def autocomplete(request):
    require_staff(request)
    text = _body(request).get("input")
    if not isinstance(text, str) or not text.strip():
        return 200, {"ok": False, "error_message": "input is required"}
    text = text.strip()
    if "unplaceable" in text.lower():
        return 200, {"ok": False, "error_message": "No places service for this input"}
    predictions = [
        {"place_id": "place-%s-%d" % (hashlib.sha256(text.encode("utf-8")).hexdigest()[:10], i),
         "description": "%s %s" % (text, suffix), "types": ["geocode"]}
        for i, suffix in enumerate(("Street, Springfield", "Avenue, Shelbyville", "Plaza, Capital City"))
    ]
    return 200, {"ok": True, "predictions": predictions}


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def normalize(request):
    require_staff(request)
    value = _body(request).get("value")
    if isinstance(value, dict) and _number(value.get("lat")) and _number(value.get("lng")):
        lat, lng = float(value["lat"]), float(value["lng"])
        if abs(lat) > 90 or abs(lng) > 180:
            return 200, {"ok": False, "error_message": "coordinates out of range"}
        own = value.get("formatted_address")
        own = own.strip() if isinstance(own, str) else ""
        if not own:
            # bare coordinates: the only case with no address of its own to give back
            return 200, {"ok": True, "location": {
                "lat": lat, "lng": lng, "formatted_address": "Near %.4f, %.4f" % (lat, lng),
                "verified": False, "provider": "standin", "query": value.get("query") or ""}}
        # a record that names its place keeps it: its address, its point and its place id
        query = value.get("query")
        location = {"formatted_address": own, "lat": lat, "lng": lng, "verified": True, "provider": "standin",
                    "query": query.strip() if isinstance(query, str) and query.strip() else own}
        if value.get("place_id"):
            location["place_id"] = value["place_id"]
        return 200, {"ok": True, "location": location}
    if isinstance(value, dict):
        text = value.get("formatted_address") or value.get("description") or value.get("query") or ""
    elif isinstance(value, str):
        text = value
    else:
        text = ""
    text = text.strip() if isinstance(text, str) else ""
    if not text or "unresolvable" in text.lower():
        return 200, {"ok": False, "error_message": "Normalize failed"}
    lat, lng = _point(text)
    location = {"formatted_address": text, "lat": lat, "lng": lng, "verified": True, "provider": "standin", "query": text}
    if isinstance(value, dict) and value.get("place_id"):
        location["place_id"] = value["place_id"]
    return 200, {"ok": True, "location": location}


def _location(value):
    """The location record of one stored value: JSON objects as read, any other text as a query."""
    try:
        parsed = json.loads(value)
    except ValueError:
        parsed = None
    raw = parsed if isinstance(parsed, dict) else {"query": value}
    first = next((raw[k] for k in ("query", "address", "formatted_address", "name", "label")
                  if isinstance(raw.get(k), str) and raw[k]), None)
    out = {"query": first, "formatted_address": raw.get("formatted_address") or raw.get("formattedAddress"),
           "place_id": raw.get("place_id") or raw.get("placeId"), "provider": raw.get("provider"),
           "verified": bool(raw.get("verified"))}
    lat = next((raw[k] for k in ("lat", "latitude") if _number(raw.get(k))), None)
    lng = next((raw[k] for k in ("lng", "longitude", "lon") if _number(raw.get(k))), None)
    out["lat"], out["lng"] = lat, lng
    for key in ("location_type", "types", "user_confirmed", "confirmed_at"):
        if raw.get(key) is not None:
            out[key] = raw[key]
    return out


@_guard
def locations(request):
    ctx = Context(request)
    entries = []
    for rec in ctx.live():
        stamp = st.timestamp_text(rec.ts) if rec.ts is not None else None
        for name, leaf in rec.leaves.items():
            if st.normalize_key(leaf.get("ofBranch") or "") != "location":
                continue
            values = [v for v in leaf.get("values") or [] if isinstance(v, str) and v.strip()]
            for index, value in enumerate(values):
                entries.append({"instanceType": rec.instance_type, "instanceId": rec.instance_id, "petioleName": name,
                                "timestamp": stamp, "ordinal": index if len(values) > 1 else None,
                                "location": _location(value)})
    located = sum(1 for e in entries if e["location"]["lat"] is not None and e["location"]["lng"] is not None)
    return 200, {"ok": True, "count": len(entries), "count_with_coords": located, "locations": entries}


ROUTES = [
    ("GET", r"/api/apps/maps/locations", locations),
    ("POST", r"/api/apps/maps/places/autocomplete", autocomplete),
    ("POST", r"/api/apps/maps/normalize", normalize),
]
