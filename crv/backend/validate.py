"""Bad input answered the way the interface reads errors: 422 with a list of
{loc, msg, type} records, 401 with a text detail."""
import json

from backend.app import HTTPError


def unprocessable(loc, msg, kind):
    return HTTPError(422, {"detail": [{"loc": loc, "msg": msg, "type": kind}]})


def json_body(request, required=(), types=None):
    """The request's JSON object; 422 for a body that is not JSON, not an object, or lacks a required field."""
    raw = request.body
    try:
        value = json.loads(raw.decode("utf-8")) if raw else None
    except (UnicodeDecodeError, ValueError) as err:
        raise unprocessable(["body"], "JSON decode error: %s" % err, "json_invalid")
    if value is None:
        raise unprocessable(["body"], "Field required", "missing")
    if not isinstance(value, dict):
        raise unprocessable(["body"], "Input should be a valid dictionary", "dict_type")
    for name in required:
        if name not in value or value[name] is None:
            raise unprocessable(["body", name], "Field required", "missing")
    for name, kind in (types or {}).items():
        if name in value and not isinstance(value[name], kind[0]):
            raise unprocessable(["body", name], "Input should be a valid %s" % kind[1], kind[1] + "_type")
    return value


def int_param(request, name, default, low, high):
    values = request.params.get(name)
    if not values:
        return default
    try:
        number = int(values[-1])
    except ValueError:
        raise unprocessable(["query", name], "Input should be a valid integer", "int_parsing")
    if not low <= number <= high:
        raise unprocessable(["query", name], "Input should be between %d and %d" % (low, high), "range")
    return number
