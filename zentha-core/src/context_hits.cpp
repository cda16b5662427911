/*
 * Finds the leaf values of wanted branches within a bounded number of links of some anchor
 * instances, and prints them as JSON. Each anchor starts a breadth-first walk over the integer
 * graph, whose queue entries carry a depth and a shared chain of steps back to the anchor. The
 * chain is turned into a list only when a value is recorded. Hits are deduplicated across the
 * whole call, so a value keeps the path by which it was first found. Printing needs only the
 * finished response, not the graph.
 */
#include "zentha/context_hits.hpp"

#include <deque>
#include <memory>
#include <unordered_set>

#include "zentha/traverse.hpp"
#include "zentha/unicode.hpp"

namespace zentha {

namespace {

// Paths share their prefixes: each step points at the one before it.
struct PathNode {
  std::shared_ptr<const PathNode> prev;
  std::uint32_t node;
  std::size_t length;
};
using PathPtr = std::shared_ptr<const PathNode>;

// The chain runs from the last step to the first, so the list is sized from the last node's length
// and filled from the back. The anchor is no step: a hit two links away has two steps, and a hit
// on the anchor has a null path and an empty list.
std::vector<ContextPathStep> unroll(const PathPtr& path, const InstanceMap& map) {
  std::vector<ContextPathStep> steps(path ? path->length : 0);
  std::size_t i = steps.size();
  for (const PathNode* p = path.get(); p; p = p->prev.get()) {
    const InstanceRecord& inst = map.at(p->node).value;
    steps[--i] = ContextPathStep{inst.instance_type(), inst.instance_id()};
  }
  return steps;
}

// The hit key joins the five parts with "|" as the record says, but with each
// part's length in front, so texts that hold "|" cannot collide.
std::string hit_key(std::string_view type, std::string_view id, std::string_view petiole, std::string_view branch,
                    std::string_view value) {
  // For example, "a|b" then "c" gives 3|a|b1|c, while "a" then "b|c" gives 1|a3|b|c.
  std::string k;
  for (std::string_view part : {type, id, petiole, branch, value}) {
    k += std::to_string(part.size());
    k.push_back('|');
    k.append(part);
  }
  return k;
}

}  // namespace

ContextHitsResponse StoreSnapshot::context_hits(std::vector<ContextAnchor> anchors,
                                                const std::vector<std::string>& target_leaf_types,
                                                std::int64_t max_depth) const {
  ContextHitsResponse r;
  r.max_depth = clamp_depth(max_depth);
  std::unordered_set<std::string> wanted;
  for (const std::string& t : target_leaf_types) {
    std::string w = unicode::to_lower(unicode::trim(t));
    if (!w.empty()) wanted.insert(std::move(w));
  }
  const IntGraph& ig = graph_->int_graph();
  const InstanceMap& map = graph_->instances();
  std::vector<std::uint8_t> reached(ig.size(), 0);
  std::unordered_set<std::string> hit_keys;
  StrMap<bool> wanted_branch;  // memo: ofBranch text -> is wanted

  for (const ContextAnchor& anchor : anchors) {
    auto start = ig.index_of(instance_key(anchor.instance_type, anchor.instance_id));
    // An anchor that an earlier walk has visited starts no walk of its own, so the order of the
    // anchors matters.
    if (!start || reached[*start]) continue;
    // Unlike reached, this is fresh for each walk: a later walk may cross nodes an earlier one
    // visited, and hit_keys drops the values it finds again.
    std::vector<std::uint8_t> queued(ig.size(), 0);
    std::deque<std::tuple<std::uint32_t, std::int64_t, PathPtr>> queue;
    queue.emplace_back(*start, 0, nullptr);
    queued[*start] = 1;
    while (!queue.empty()) {
      auto [k, d, path] = std::move(queue.front());
      queue.pop_front();
      reached[k] = 1;
      const InstanceRecord& inst = map.at(k).value;
      if (!wanted.empty()) {
        for (const auto& [petiole, leaf] : inst.leaf_values()) {
          auto [bi, fresh] = wanted_branch.try_emplace(leaf.of_branch);
          // Trimming and lowering run once for each distinct spelling of a branch, not for each
          // leaf.
          if (fresh) {
            std::string b = unicode::to_lower(unicode::trim(leaf.of_branch));
            wanted_branch.at(bi).value = !b.empty() && wanted.count(b);
          }
          if (!wanted_branch.at(bi).value) continue;
          for (std::string_view v : leaf.values) {
            std::string_view t = unicode::trim(v);
            if (t.empty()) continue;
            if (!hit_keys.insert(hit_key(inst.instance_type(), inst.instance_id(), petiole, leaf.of_branch, t)).second)
              continue;
            r.hits.push_back(ContextHit{inst.instance_type(), inst.instance_id(), petiole, leaf.of_branch, t,
                                        unroll(path, map)});
          }
        }
      }
      // A node at the limit has already given its hits and is just not expanded: with a limit of
      // 2, nodes two links away are searched but queue nothing.
      if (d >= r.max_depth) continue;
      for (std::uint32_t w : ig.neighbours(k)) {
        if (queued[w]) continue;
        // Marking on entry to the queue, not on leaving it, keeps a node from being queued twice,
        // and its first path is a shortest one.
        queued[w] = 1;
        auto step = std::make_shared<const PathNode>(PathNode{path, w, (path ? path->length : 0) + 1});
        queue.emplace_back(w, d + 1, std::move(step));
      }
    }
  }
  r.anchors = std::move(anchors);
  return r;
}

// Appends to out without clearing it. The names in the output are mixed on purpose of the format:
// anchors use instance_type, hits use instanceType, so neither can be reused for the other.
void ContextHitsResponse::append_json(std::string& out) const {
  out += "{\"ok\":true,\"anchors\":[";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"instance_type\":";
    json_out::append_string(out, anchors[i].instance_type);
    out += ",\"instance_id\":";
    json_out::append_string(out, anchors[i].instance_id);
    out.push_back('}');
  }
  out += "],\"maxDepth\":";
  json_out::append_int(out, max_depth);
  out += ",\"hits\":[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const ContextHit& h = hits[i];
    if (i) out.push_back(',');
    out += "{\"instanceType\":";
    json_out::append_string(out, h.instance_type);
    out += ",\"instanceId\":";
    json_out::append_string(out, h.instance_id);
    out += ",\"petioleName\":";
    json_out::append_string(out, h.petiole_name);
    out += ",\"leafType\":";
    json_out::append_string(out, h.leaf_type);
    out += ",\"value\":";
    json_out::append_string(out, h.value);
    out += ",\"path\":[";
    for (std::size_t j = 0; j < h.path.size(); ++j) {
      if (j) out.push_back(',');
      out += "{\"viaPetiole\":null,\"instanceType\":";
      json_out::append_string(out, h.path[j].instance_type);
      out += ",\"instanceId\":";
      json_out::append_string(out, h.path[j].instance_id);
      out.push_back('}');
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace zentha
