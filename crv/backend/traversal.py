"""Level traversals over a store's views, answered in the daemon's shape:
{ok, algo, startKey, startKeys, maxDepth, levels, order, instances, edges,
leafValuesIndex}. Starts: an instance key, a list of keys, "type::T" (every
instance of T) or "leaf::branch::value" (the holders of that value, at level 1).
"""
from collections import OrderedDict, deque

MISSING_START = "Either startKey or startInstanceType/startInstanceId is required"


class TraverseError(Exception):
    pass


def clamp_depth(depth):
    return max(0, min(25, depth))


def _walk(adjacency, starts, max_depth, dfs):
    """(order, depth per node, edges as (smaller, larger) node pairs in first-met order)."""
    n = len(adjacency)
    order, depth, edges, seen = [], {}, [], set()
    starts = [s for s in starts if 0 <= s < n]
    if not starts:
        return order, depth, edges

    def record(v, w):
        pair = (min(v, w), max(v, w))
        if pair not in seen:
            seen.add(pair)
            edges.append(pair)

    visited = set()
    for s in starts:
        if s in visited:
            continue
        visited.add(s)
        depth[s] = 0
        if not dfs:
            order.append(s)
    if max_depth == 0:
        if dfs:
            order.extend(starts)
        return order, depth, edges
    if dfs:
        visited = set()
        stack = [(s, 0) for s in reversed(starts)]
        while stack:
            v, d = stack.pop()
            if v in visited:
                continue
            visited.add(v)
            depth[v] = d
            order.append(v)
            if d >= max_depth:
                continue
            for w in reversed(adjacency[v]):
                record(v, w)
                if w not in visited:
                    stack.append((w, d + 1))
        return order, depth, edges
    queue = deque((s, 0) for s in starts)
    while queue:
        v, d = queue.popleft()
        if d >= max_depth:
            continue
        for w in adjacency[v]:
            record(v, w)
            if w in visited:
                continue
            visited.add(w)
            depth[w] = d + 1
            order.append(w)
            queue.append((w, d + 1))
    return order, depth, edges


def params_from_body(body):
    """(start key, start keys, algo, max depth) from a traversal body; TraverseError without a start."""
    start = body.get("startKey")
    if isinstance(start, str) and start.strip():
        key = start
    elif isinstance(body.get("startInstanceType"), str) and body.get("startInstanceId") is not None:
        key = "%s-%s" % (body["startInstanceType"], body["startInstanceId"])
    else:
        raise TraverseError(MISSING_START)
    keys = body.get("startKeys")
    keys = [k for k in keys if isinstance(k, str)] if isinstance(keys, list) else None
    depth = body.get("maxDepth")
    depth = int(depth) if isinstance(depth, (int, float)) and not isinstance(depth, bool) else 3
    algo = body.get("algo")
    algo = "dfs" if isinstance(algo, str) and algo.lower() == "dfs" else "bfs"
    return key, keys, algo, clamp_depth(depth)


def traverse(views, ontology, body, visible=None):
    """The traversal answer; `visible(record)` keeps the instances the caller may see."""
    key, keys, algo, depth = params_from_body(body)
    live = views.live
    if visible is not None:
        allowed = [visible(r) for r in live]
    else:
        allowed = [True] * len(live)
    adjacency = [[w for w in nb if allowed[w]] if allowed[v] else [] for v, nb in enumerate(views.adjacency)]

    def node(k):
        i = views.index.get(k)
        return i if i is not None and allowed[i] else None

    answer = OrderedDict([("ok", True), ("algo", algo), ("startKey", key), ("startKeys", [key]),
                          ("maxDepth", depth), ("levels", OrderedDict()), ("order", []),
                          ("instances", OrderedDict()), ("edges", []), ("leafValuesIndex", OrderedDict())])

    def fill(order, levels_of, edges, start_keys):
        answer["startKeys"] = start_keys
        for i in order:
            k = live[i].key
            answer["levels"][k] = levels_of(i)
            answer["order"].append(k)
            answer["instances"][k] = live[i].processed(ontology)
        answer["edges"] = [sorted([live[a].key, live[b].key]) for a, b in edges]
        answer["leafValuesIndex"] = leaf_values_index(views, allowed)

    if keys:
        starts, named = [], []
        for k in keys:
            i = node(k)
            if i is not None:
                starts.append(i)
                named.append(k)
        answer["startKeys"] = keys
        if not starts:
            return answer
        order, levels, edges = _walk(adjacency, starts, depth, algo == "dfs")
        fill(order, levels.get, edges, named)
        return answer

    if key.startswith("leaf::"):
        rest = key[6:]
        branch, _, value = rest.partition("::")
        answer["levels"][key] = 0
        answer["order"].append(key)
        branch = branch.strip()
        if not branch or not value:
            return answer
        holders = [h for h in views.holders(branch, value) if allowed[h]]
        if depth == 0 or not holders:
            return answer
        order, levels, edges = _walk(adjacency, holders, depth - 1, algo == "dfs")
        held = set(holders)
        for i in order:
            k = live[i].key
            answer["levels"][k] = 1 if i in held else levels[i] + 1
            answer["order"].append(k)
            answer["instances"][k] = live[i].processed(ontology)
        for h in holders:
            k = live[h].key
            if k not in answer["levels"]:
                answer["levels"][k] = 1
                answer["order"].append(k)
                answer["instances"][k] = live[h].processed(ontology)
        answer["edges"] = [sorted([live[a].key, live[b].key]) for a, b in edges]
        answer["leafValuesIndex"] = leaf_values_index(views, allowed)
        return answer

    if key.startswith("type::"):
        type_name = key[6:].strip()
        starts = [i for i, r in enumerate(live) if allowed[i] and r.instance_type == type_name] if type_name else []
        if not starts:
            return answer
        order, levels, edges = _walk(adjacency, starts, depth, algo == "dfs")
        fill(order, levels.get, edges, [live[i].key for i in starts])
        return answer

    i = node(key)
    if i is None:
        return answer
    order, levels, edges = _walk(adjacency, [i], depth, algo == "dfs")
    fill(order, levels.get, edges, [key])
    return answer


def leaf_values_index(views, allowed):
    out = OrderedDict()
    for k, nodes in views.values.items():
        if any(allowed[n] for n in nodes):
            out[k] = True
    return out
