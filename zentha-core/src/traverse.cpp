/*
 * Answers a graph query: starting from some nodes, which others lie within a number of steps, at
 * what level, in what order and over which edges. StoreSnapshot::traverse_levels clamps the depth,
 * resolves the start (a key list, a leaf value, a type or a single key) to integer node indexes
 * and hands them to traverse_int, which knows nothing of names. The builders then turn indexes
 * back into keys and records, and append_json writes the result. A filled response holds pointers
 * to the snapshot and to instance records instead of copies, so the snapshot must stay alive until
 * the JSON is written.
 */
#include "zentha/traverse.hpp"

#include <deque>
#include <unordered_set>

#include "zentha/queries.hpp"
#include "zentha/unicode.hpp"

namespace zentha {

// A blank start_key counts as absent, and the type and id pair is used only when both halves are
// present. start_keys is copied but does not satisfy this check by itself. The depth is not
// limited here; traverse_levels clamps it later.
crv::Result<TraverseParams> build_traverse_params(const TraverseLevelsBody& body) {
  TraverseParams p;
  if (body.start_key && !unicode::is_blank(*body.start_key)) {
    p.start_key = *body.start_key;
  } else if (body.start_instance_type && body.start_instance_id) {
    p.start_key = instance_key(*body.start_instance_type, *body.start_instance_id);
  } else {
    return crv::fail(std::string(kMissingStart));
  }
  p.algo = body.algo.value_or("bfs");
  p.start_keys = body.start_keys;
  p.max_depth = body.max_depth.value_or(3);
  return p;
}

std::int64_t clamp_depth(std::int64_t depth) { return depth < 0 ? 0 : (depth > 25 ? 25 : depth); }

// Walks from several starts at once and returns visit order, depths and undirected edges. Starts
// at or beyond n are skipped. In BFS a depth is the shortest distance to the nearest start. In DFS
// it is the length of the path by which the node was first popped: with edges A-B, A-C and B-C and
// a limit of 3, starting at A, C gets depth 2 by way of B although it touches A.
IntTraversal traverse_int(const IntGraph& graph, const std::vector<std::uint32_t>& starts, std::int64_t max_depth,
                          std::string_view algo) {
  IntTraversal t;
  const std::size_t n = graph.size();
  if (starts.empty() || n == 0) return t;
  const bool dfs = algo == "dfs";
  t.depth.assign(n, kUnreached);
  std::vector<std::uint8_t> visited(n, 0);
  std::unordered_set<std::uint64_t> seen_edges;
  auto record = [&](std::uint32_t v, std::uint32_t w) {
    // Ordering the ends makes 5-2 and 2-5 the same edge; both pack to (2 << 32) | 5, so the second
    // insert fails and the edge is listed once.
    std::uint32_t a = std::min(v, w), b = std::max(v, w);
    if (seen_edges.insert((static_cast<std::uint64_t>(a) << 32) | b).second) t.edges.emplace_back(a, b);
  };

  for (std::uint32_t s : starts) {
    if (s >= n || visited[s]) continue;
    visited[s] = 1;
    t.depth[s] = 0;
    if (!dfs) t.order.push_back(s);
  }
  // With no steps allowed the starts are the whole answer and no edge is recorded. BFS has already
  // listed them without repeats, while DFS lists them here as given.
  if (max_depth == 0) {
    if (dfs)
      for (std::uint32_t s : starts)
        if (s < n) t.order.push_back(s);
    return t;
  }

  if (dfs) {
    // The marking loop above flagged the starts as visited, which would make the DFS loop discard
    // them on popping. DFS marks a node when it is popped, not when it is pushed, so the flags are
    // cleared first.
    for (std::uint32_t s : starts)
      if (s < n) visited[s] = 0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> stack;
    // Pushing in reverse makes the first start come off the stack first; the neighbour loop below
    // does the same to keep the graph's neighbour order.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      if (*it < n) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
      auto [v, d] = stack.back();
      stack.pop_back();
      // A node can be on the stack several times, pushed by different neighbours before its first
      // visit; later copies are dropped here.
      if (visited[v]) continue;
      visited[v] = 1;
      t.depth[v] = d;
      t.order.push_back(v);
      if (d >= max_depth) continue;
      auto nb = graph.neighbours(v);
      for (auto it = nb.rbegin(); it != nb.rend(); ++it) {
        record(v, *it);
        if (!visited[*it]) stack.emplace_back(*it, d + 1);
      }
    }
    return t;
  }

  std::deque<std::pair<std::uint32_t, std::int64_t>> queue;
  for (std::uint32_t s : starts)
    if (s < n) queue.emplace_back(s, 0);
  while (!queue.empty()) {
    auto [v, d] = queue.front();
    queue.pop_front();
    // Nodes at the limit are listed but not expanded, so an edge joining two nodes that both sit
    // at max_depth is not reported.
    if (d >= max_depth) continue;
    for (std::uint32_t w : graph.neighbours(v)) {
      record(v, w);
      if (visited[w]) continue;
      // Marking on entry to the queue, not on leaving it, keeps a node with several parents from
      // being listed twice.
      visited[w] = 1;
      t.depth[w] = d + 1;
      t.order.push_back(w);
      queue.emplace_back(w, d + 1);
    }
  }
  return t;
}

TraverseLevelsResponse empty_traverse(std::string start_key, std::optional<std::vector<std::string>> start_keys,
                                      std::int64_t max_depth, std::string algo) {
  TraverseLevelsResponse r;
  r.algo = std::move(algo);
  r.start_key = std::move(start_key);
  r.start_keys = std::move(start_keys);
  r.max_depth = max_depth;
  return r;
}

namespace {

void add_edges(TraverseLevelsResponse& r, const IntGraph& ig, const IntTraversal& t) {
  r.edges.reserve(t.edges.size());
  for (auto [a, b] : t.edges) {
    if (a >= ig.size() || b >= ig.size()) continue;
    std::string_view ka = ig.name(a), kb = ig.name(b);
    // traverse_int orders an edge by index, the answer orders it by name, so the ends may need to
    // change places.
    if (kb < ka) std::swap(ka, kb);
    r.edges.emplace_back(std::string(ka), std::string(kb));
  }
}

TraverseLevelsResponse build_traverse_response(const StoreSnapshot& snap, std::string start_key,
                                               std::vector<std::string> start_keys, std::int64_t max_depth,
                                               std::string algo, const IntTraversal& t) {
  // The arguments are moved into the response, so callers run traverse_int, which reads algo, in
  // an earlier statement.
  TraverseLevelsResponse r = empty_traverse(std::move(start_key), std::move(start_keys), max_depth, std::move(algo));
  const IntGraph& ig = snap.graph()->int_graph();
  const ZenthaGraph& g = *snap.graph();
  r.order.reserve(t.order.size());
  for (std::uint32_t i : t.order) {
    if (i >= ig.size()) continue;
    std::string_view key = ig.name(i);
    r.levels.insert_or_assign(key, t.depth[i]);
    if (const InstanceRecord* inst = g.get(key)) r.instances.insert_or_assign(key, inst);
    r.order.emplace_back(key);
  }
  add_edges(r, ig, t);
  r.leaf_values_of = &snap;
  return r;
}

// The answer that lists `keys` at level 0 and walks nothing.
TraverseLevelsResponse level_zero(const StoreSnapshot& snap, std::string start_key, std::vector<std::string> keys,
                                  std::int64_t max_depth, std::string algo) {
  TraverseLevelsResponse r = empty_traverse(std::move(start_key), std::nullopt, max_depth, std::move(algo));
  for (const std::string& k : keys) {
    r.levels.insert_or_assign(k, 0);
    r.order.push_back(k);
    if (const InstanceRecord* inst = snap.graph()->get(k)) r.instances.insert_or_assign(k, inst);
  }
  r.start_keys = std::move(keys);
  r.leaf_values_of = &snap;
  return r;
}

// Handles the text after "leaf::". It is cut at the first "::", so a value may itself contain
// "::"; with no cut the value is empty and only k is returned. The leaf itself is level 0, the
// nodes holding the value are level 1, and the graph walk continues from them.
TraverseLevelsResponse leaf_start(const StoreSnapshot& snap, const std::string& k, std::string_view rest,
                                  std::int64_t d, const std::string& algo) {
  std::string_view type_part = rest, value;
  if (auto cut = rest.find("::"); cut != std::string_view::npos) {
    type_part = rest.substr(0, cut);
    value = rest.substr(cut + 2);
  } else {
    value = {};
  }
  std::string_view leaf_type = unicode::trim(type_part);

  TraverseLevelsResponse r = empty_traverse(k, std::vector<std::string>{k}, d, algo);
  r.levels.insert_or_assign(k, 0);
  r.order.push_back(k);
  if (leaf_type.empty() || value.empty()) return r;

  std::string key = normalize_key(leaf_type);
  // The lookup key has to match the form used in value_index: normalized type, separator, value.
  // Location values are reduced to a projected label, or to trimmed lower case when there is none;
  // other values are used exactly as given.
  const bool location = key == "location";
  key.push_back(kKeySep);
  if (location) {
    auto label = project_location_label(value);
    key += label ? *label : unicode::to_lower(unicode::trim(value));
  } else {
    key.append(value);
  }
  const auto* holders = snap.index().value_index.find(key);
  if (d == 0 || !holders || holders->empty()) return r;

  const IntGraph& ig = snap.graph()->int_graph();
  const ZenthaGraph& g = *snap.graph();
  // Holders are node indexes of the IntGraph already.
  std::vector<std::uint8_t> is_holder(ig.size(), 0);
  // Relies on value_index and the IntGraph coming from the same snapshot, since a holder is used
  // directly as a subscript.
  for (std::uint32_t h : *holders) is_holder[h] = 1;
  // One step is already spent going from the leaf to its holders. With d = 3 the walk gets 2, and
  // a node at walk depth 2 is reported at level 3. The d == 0 return above keeps this from going
  // negative.
  IntTraversal t = traverse_int(ig, std::vector<std::uint32_t>(holders->begin(), holders->end()), d - 1, algo);
  for (std::uint32_t i : t.order) {
    if (i >= ig.size()) continue;
    if (!is_holder[i] && t.depth[i] == kUnreached) continue;
    std::string_view name = ig.name(i);
    // DFS can reach one holder through another and give it a depth above 0; the flag pins every
    // listed holder to level 1 regardless.
    r.levels.insert_or_assign(name, is_holder[i] ? 1 : t.depth[i] + 1);
    r.order.emplace_back(name);
    if (const InstanceRecord* inst = g.get(name)) r.instances.insert_or_assign(name, inst);
  }
  for (std::uint32_t h : *holders) {
    std::string_view name = ig.name(h);
    if (r.levels.contains(name)) continue;
    r.levels.insert_or_assign(name, 1);
    r.order.emplace_back(name);
    if (const InstanceRecord* inst = g.get(name)) r.instances.insert_or_assign(name, inst);
  }
  add_edges(r, ig, t);
  r.leaf_values_of = &snap;
  return r;
}

}  // namespace

// A non-empty start_keys wins over start_key, which is then only echoed back. Otherwise the prefix
// of start_key picks the branch, and a key without a known prefix must name an instance. Any algo
// other than "dfs", ignoring case, runs as BFS.
TraverseLevelsResponse StoreSnapshot::traverse_levels(const TraverseParams& params) const {
  const std::int64_t d = clamp_depth(params.max_depth);
  std::string algo = unicode::to_lower(params.algo) == "dfs" ? "dfs" : "bfs";
  const std::string& k = params.start_key;
  const IntGraph& ig = graph_->int_graph();

  if (params.start_keys && !params.start_keys->empty()) {
    std::vector<std::uint32_t> starts;
    std::vector<std::string> named;
    for (const std::string& key : *params.start_keys) {
      // Keys that are unknown or have no graph node are dropped, and the answer then echoes just
      // the accepted ones. If none is left, the full requested list is echoed with no levels.
      if (!graph_->get(key)) continue;
      if (auto i = ig.index_of(key)) {
        starts.push_back(*i);
        named.push_back(key);
      }
    }
    if (starts.empty()) return empty_traverse(k, params.start_keys, d, std::move(algo));
    IntTraversal t = traverse_int(ig, starts, d, algo);
    return build_traverse_response(*this, k, std::move(named), d, std::move(algo), t);
  }

  if (k.starts_with("leaf::")) return leaf_start(*this, k, std::string_view(k).substr(6), d, algo);

  if (k.starts_with("type::")) {
    std::string_view type = unicode::trim(std::string_view(k).substr(6));
    if (type.empty()) return empty_traverse(k, std::vector<std::string>{k}, d, std::move(algo));
    std::vector<std::string> keys;
    std::vector<std::uint32_t> starts;
    const InstanceMap& map = graph_->instances();
    for (std::uint32_t i = 0; i < map.size(); ++i) {
      if (map.at(i).value.instance_type() != type) continue;
      keys.emplace_back(map.at(i).key);
      // The position in the instance map serves as the graph node index, so both must number
      // instances in the same order.
      starts.push_back(i);
    }
    if (keys.empty()) return empty_traverse(k, std::vector<std::string>{k}, d, std::move(algo));
    if (starts.empty()) return level_zero(*this, k, std::move(keys), d, std::move(algo));
    IntTraversal t = traverse_int(ig, starts, d, algo);
    return build_traverse_response(*this, k, std::move(keys), d, std::move(algo), t);
  }

  if (!graph_->get(k)) return empty_traverse(k, std::vector<std::string>{k}, d, std::move(algo));
  auto index = ig.index_of(k);
  if (d == 0 || !index) return level_zero(*this, k, std::vector<std::string>{k}, d, std::move(algo));
  IntTraversal t = traverse_int(ig, {*index}, d, algo);
  return build_traverse_response(*this, k, std::vector<std::string>{k}, d, std::move(algo), t);
}

// --- JSON ------------------------------------------------------------------

void TraverseLevelsResponse::append_json(std::string& out) const {
  // The leaf-value index dwarfs the rest: size the answer for it up front.
  const std::string* leaf_index = leaf_values_of ? &leaf_values_of->memo().leaf_values_index_json : nullptr;
  // The estimate allows 1024 bytes per listed item and for four more; 2 stands for the "{}"
  // written when there is no leaf index.
  json_out::reserve_answer(out, out.size() + (leaf_index ? leaf_index->size() : 2) +
                                    1024 * (instances.size() + order.size() + edges.size() + 4));
  out += "{\"ok\":true,\"algo\":";
  json_out::append_string(out, algo);
  out += ",\"startKey\":";
  json_out::append_string(out, start_key);
  out += ",\"startKeys\":";
  if (start_keys) {
    out.push_back('[');
    for (std::size_t i = 0; i < start_keys->size(); ++i) {
      if (i) out.push_back(',');
      json_out::append_string(out, (*start_keys)[i]);
    }
    out.push_back(']');
  } else {
    out += "null";
  }
  out += ",\"maxDepth\":";
  json_out::append_int(out, max_depth);
  out += ",\"levels\":{";
  bool first = true;
  for (const auto& e : levels) {
    if (!first) out.push_back(',');
    first = false;
    json_out::append_string(out, e.key);
    out.push_back(':');
    json_out::append_int(out, e.value);
  }
  out += "},\"order\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, order[i]);
  }
  out += "],\"instances\":{";
  first = true;
  for (const auto& e : instances) {
    if (!first) out.push_back(',');
    first = false;
    json_out::append_string(out, e.key);
    out.push_back(':');
    e.value->append_json(out);
  }
  out += "},\"edges\":[";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    json_out::append_string(out, edges[i].first);
    out.push_back(',');
    json_out::append_string(out, edges[i].second);
    out.push_back(']');
  }
  out += "],\"leafValuesIndex\":";
  // The index is already JSON text, so it is appended raw; passing it through append_string would
  // turn it into a quoted string.
  out += leaf_index ? std::string_view(*leaf_index) : std::string_view("{}");
  out.push_back('}');
}

}  // namespace zentha
