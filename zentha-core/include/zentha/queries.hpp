#pragma once
// Results of the read-only snapshot queries and their compact JSON. A result
// refers into its snapshot (node indexes, instance pointers), so the snapshot
// must outlive it; the JSON written from it is an independent copy.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zentha/store.hpp"

namespace zentha {

struct GraphStats {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  // instanceType -> instances, in instance-map order of first appearance
  std::vector<std::pair<std::string_view, std::uint64_t>> instance_type_counts;
  std::string path;

  void append_json(std::string& out) const;
};

// Instances in answer order (repetitions possible).
struct InstanceList {
  std::vector<const InstanceRecord*> items;

  // [ProcessedInstance, ...]
  void append_json(std::string& out) const;
};

// Graph nodes (node indexes, written as D3NodeBasic with the instance key as
// id) and, for nodes_and_links and expand, link indexes into links().
struct NodeList {
  const StoreSnapshot* snapshot = nullptr;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> links;

  void append_nodes_json(std::string& out) const;
  void append_links_json(std::string& out) const;
};

struct ExpandResult {
  std::string root_id;
  NodeList walk;

  // {"root_id":..,"nodes":[..],"links":[..]}
  void append_json(std::string& out) const;
};

struct InstanceIdsEntry {
  std::string_view leaf_type;
  std::vector<std::string_view> ids;  // distinct, trimmed, ascending
};

struct InstanceIdsMap {
  std::vector<std::pair<std::string_view, InstanceIdsEntry>> entries;  // by instanceType, map order

  // {"<type>":{"leaf_type":..,"ids":[..]},..}
  void append_json(std::string& out) const;
};

struct LeavesValues {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;  // ofBranch -> ascending values

  // {"<ofBranch>":[..],..}
  void append_json(std::string& out) const;
};

// Tables derived once per snapshot, on first use.
struct SnapshotMemo {
  // instanceType -> count, map order of first appearance
  std::vector<std::pair<std::string_view, std::uint64_t>> type_counts;
  // distinct instanceTypes, ascending
  std::vector<std::string_view> types_sorted;
  // node indexes of each link's source and target
  std::vector<std::pair<std::uint32_t, std::uint32_t>> link_ends;
  // links by source node: link indexes of node i are
  // links_by_source[link_offsets[i] .. link_offsets[i + 1]), ascending
  std::vector<std::size_t> link_offsets;
  std::vector<std::uint32_t> links_by_source;
  // leafValuesIndex as JSON: every traversal answer carries it whole
  std::string leaf_values_index_json;
};

// Byte-wise ascending order of UTF-8 texts.
inline bool text_less(std::string_view a, std::string_view b) { return a < b; }

// Link indexes (ascending, at most `limit`) whose two ends both lie in the set
// `in` (one flag per node).
std::vector<std::uint32_t> links_among(const StoreSnapshot& snapshot, const std::vector<std::uint32_t>& nodes,
                                       const std::vector<std::uint8_t>& in, std::uint64_t limit);

}  // namespace zentha
