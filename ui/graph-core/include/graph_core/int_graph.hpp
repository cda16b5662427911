#pragma once
// Integer graph: undirected adjacency over dense node indices, plus the
// bounded level traversal (breadth-first or depth-first) the registry runs.
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace graph_core {

class IntGraph {
 public:
  // Level of a node the traversal did not reach.
  static constexpr std::uint32_t kNoLevel = UINT32_MAX;

  struct Traversal {
    std::vector<std::uint32_t> order;                              // reached nodes, start first
    std::vector<std::uint32_t> level;                              // by node index, kNoLevel when unreached
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;    // (lower, higher), first seen first
  };

  std::uint32_t add_node();
  // Records the undirected edge once: b joins a's list and a joins b's list
  // unless the pair is already known; a self-loop is listed once. Indices must
  // be below size().
  void add_edge(std::uint32_t a, std::uint32_t b);
  void clear();
  void reserve(std::size_t nodes);

  std::size_t size() const { return adjacency_.size(); }
  const std::vector<std::uint32_t>& neighbours(std::uint32_t node) const { return adjacency_[node]; }

  // Walks from `start` (below size()), expanding nodes whose level is below
  // max_depth. Depth-first takes the most recently reached node next.
  Traversal traverse_levels(std::uint32_t start, bool depth_first, std::int64_t max_depth) const;

 private:
  std::vector<std::vector<std::uint32_t>> adjacency_;
  // Unordered pairs already in the adjacency, so a hub with many duplicate
  // edges stays linear instead of scanning its list per edge.
  std::unordered_set<std::uint64_t> known_pairs_;
};

}  // namespace graph_core
