/*
 * Keeps an undirected graph as neighbour lists indexed by node number, and walks it outward from a
 * start node in either breadth-first or depth-first order. Node numbers are handed out densely
 * from 0, and edges may name only nodes already added, because the lists are indexed without a
 * range check. A set of pair keys sits beside the lists to drop repeated edges, so the two must
 * change and be cleared together.
 */
#include "graph_core/int_graph.hpp"

#include <deque>

namespace graph_core {
namespace {

// Puts the smaller number in the high half, so (3, 1) and (1, 3) both give 4294967299.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return static_cast<std::uint64_t>(a) << 32 | b;
}

}  // namespace

std::uint32_t IntGraph::add_node() {
  adjacency_.emplace_back();
  return static_cast<std::uint32_t>(adjacency_.size() - 1);
}

void IntGraph::add_edge(std::uint32_t a, std::uint32_t b) {
  // The lists are symmetric, so one unordered pair tells whether both
  // directions are present.
  if (!known_pairs_.insert(pair_key(a, b)).second) return;
  adjacency_[a].push_back(b);
  if (a != b) adjacency_[b].push_back(a);
}

void IntGraph::clear() {
  adjacency_.clear();
  known_pairs_.clear();
}

void IntGraph::reserve(std::size_t nodes) { adjacency_.reserve(nodes); }

IntGraph::Traversal IntGraph::traverse_levels(std::uint32_t start, bool depth_first, std::int64_t max_depth) const {
  Traversal out;
  const std::size_t n = adjacency_.size();
  std::vector<bool> visited(n, false);
  out.level.assign(n, kNoLevel);
  std::unordered_set<std::uint64_t> recorded;

  visited[start] = true;
  out.level[start] = 0;
  out.order.push_back(start);
  if (max_depth == 0) return out;

  // One container serves both orders: breadth-first takes from the front,
  // depth-first from the back.
  std::deque<std::pair<std::uint32_t, std::int64_t>> pending;
  pending.emplace_back(start, 0);
  while (!pending.empty()) {
    std::pair<std::uint32_t, std::int64_t> item;
    if (depth_first) {
      item = pending.back();
      pending.pop_back();
    } else {
      item = pending.front();
      pending.pop_front();
    }
    const auto [u, d] = item;
    // A node at the depth limit is listed but not expanded. A negative limit therefore gives the
    // start node alone, as 0 does.
    if (!(d < max_depth)) continue;
    for (std::uint32_t v : adjacency_[u]) {
      const std::uint64_t key = pair_key(u, v);
      // An edge can be met from both of its ends, so it is reported on the first meeting, even
      // when it leads to a node already visited.
      if (recorded.insert(key).second) {
        out.edges.emplace_back(u < v ? u : v, u < v ? v : u);
      }
      if (!visited[v]) {
        // Marking on discovery, not on removal, keeps a node from being queued twice. Depth-first
        // levels follow the path that found the node: with edges 0-1, 0-2, 2-3, 3-4 and 1-4 added
        // in that order, node 4 gets level 3 from node 0, but level 2 breadth-first.
        visited[v] = true;
        out.level[v] = static_cast<std::uint32_t>(d + 1);
        out.order.push_back(v);
        pending.emplace_back(v, d + 1);
      }
    }
  }
  return out;
}

}  // namespace graph_core
