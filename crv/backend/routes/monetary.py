"""The Monetary app's money leaves and exchange rates.

GET /api/apps/monetary/data
    -> {ok, records: [{type, id, title, category, amount, currency, date, timestamp, createdAt, matterId}]}
       one record per value of every money leaf (branch InMoney / OutMoney -> "In" / "Out", MoneyValue
       or money -> "Value") of every stored version of every live instance, so older versions come
       along and the interface keeps each instance's latest stamp. A value is JSON
       {amount, currency?, date?} or a text "<amount> [<currency>]"; a value without a readable
       amount is left out. The date is the value's own, else the instance's first Date leaf, else null.
GET /api/apps/monetary/fx/rates?base=USD&symbols=A,B
    -> {ok, rates, provider, fetchedAt, stale, warning, error}: units per 1 USD from a fixed table
       (no rates service behind the stand-in); symbols the table lacks are left out, and any base but
       USD is refused with ok false.
"""
import json
import re
import time

from backend import store as st
from backend.routes.instances import Context, _guard, _param

CATEGORIES = {"inmoney": "In", "outmoney": "Out", "moneyvalue": "Value", "money": "Value"}
TITLE_LEAVES = ("title", "hasTitle", "name", "hasName", "label")
MATTER_LEAVES = ("matterId", "hasMatterId", "matter")
_TEXT = re.compile(r"^\s*(?:([A-Za-z]{3})\s+)?([-+]?\d+(?:\.\d+)?)\s*(?:([A-Za-z]{3}))?\s*$")

# units per 1 USD; a fixed table so answers are reproducible
RATES = {"USD": 1.0, "EUR": 0.92, "GBP": 0.79, "CAD": 1.36, "AUD": 1.52, "JPY": 149.5, "CHF": 0.88, "CNY": 7.2}


def money(text):
    """(amount, currency or None, date or None) of a stored money value, or None."""
    try:
        value = json.loads(text)
    except ValueError:
        value = None
    if isinstance(value, dict):
        amount = value.get("amount")
        if isinstance(amount, str):
            try:
                amount = float(amount)
            except ValueError:
                return None
        if not isinstance(amount, (int, float)) or isinstance(amount, bool):
            return None
        currency = value.get("currency") if isinstance(value.get("currency"), str) else None
        date = value.get("date") if isinstance(value.get("date"), str) else None
        return float(amount), currency, date
    m = _TEXT.match(text)
    if not m:
        return None
    return float(m.group(2)), m.group(1) or m.group(3), None


def _first(leaves, names=None, branch=None):
    for name, leaf in leaves.items():
        if names is not None and name not in names:
            continue
        if branch is not None and st.normalize_key(leaf.get("ofBranch") or "") != branch:
            continue
        for value in leaf.get("values") or []:
            if isinstance(value, str) and value.strip():
                return value.strip()
    return None


def records_of(rec):
    created = None
    out = []
    for _version, (ts, leaves) in sorted(rec.history.items()):
        stamp = st.timestamp_text(ts) if ts is not None else None
        created = created or stamp
        title = next((t for t in (_first(leaves, [n]) for n in TITLE_LEAVES) if t), None)
        matter = next((t for t in (_first(leaves, [n]) for n in MATTER_LEAVES) if t), None)
        leaf_date = _first(leaves, branch="date")
        for leaf in leaves.values():
            category = CATEGORIES.get(st.normalize_key(leaf.get("ofBranch") or ""))
            if category is None:
                continue
            for value in leaf.get("values") or []:
                parsed = money(value) if isinstance(value, str) else None
                if parsed is None:
                    continue
                amount, currency, date = parsed
                out.append({"type": rec.instance_type, "id": rec.instance_id, "title": title, "category": category,
                            "amount": amount, "currency": (currency or "USD").upper(), "date": date or leaf_date,
                            "timestamp": stamp, "createdAt": created, "matterId": matter})
    return out


@_guard
def monetary_data(request):
    ctx = Context(request)
    records = []
    for rec in ctx.live():
        records.extend(records_of(rec))
    return 200, {"ok": True, "records": records}


@_guard
def fx_rates(request):
    Context(request)  # the rates hold no user data, but the route answers signed-in users like its neighbours
    base = (_param(request, "base", required=False) or "USD").upper()
    if base != "USD":
        return 200, {"ok": False, "rates": None, "provider": "standin", "fetchedAt": None, "stale": False,
                     "warning": None, "error": "Unsupported base currency %s" % base}
    symbols = _param(request, "symbols", required=False)
    wanted = [s.strip().upper() for s in symbols.split(",") if s.strip()] if symbols else list(RATES)
    rates = {s: RATES[s] for s in wanted if s in RATES}
    return 200, {"ok": True, "rates": rates, "provider": "standin", "fetchedAt": int(time.time()), "stale": False,
                 "warning": None, "error": None}


ROUTES = [
    ("GET", r"/api/apps/monetary/data", monetary_data),
    ("GET", r"/api/apps/monetary/fx/rates", fx_rates),
]
