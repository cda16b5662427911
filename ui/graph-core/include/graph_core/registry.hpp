#pragma once
// WasmInstanceRegistry: one positioned graph loaded from a layout binary
// (node keys and undirected adjacency) and an independent table of instance
// records, answering counts, instance look-ups and level traversals.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <common/result.hpp>

#include "graph_core/int_graph.hpp"

namespace graph_core {

// Value texts per branch name, in the order the names first appeared in the
// record's JSON, so that a record reads back as it was stored.
using LeafValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct InstanceData {
  std::string instance_type;
  std::string instance_id;
  LeafValues leaf_values;
  std::vector<std::string> petiole_order;
};

// Parses one InstanceData from JSON (an object with the four members, others
// ignored, or an array of the four values in field order). Errors end with
// " at line L column C".
crv::Result<InstanceData> parse_instance_json(std::string_view json);
// Compact JSON with the members in field order.
std::string instance_to_json(const InstanceData& data);

class WasmInstanceRegistry {
 public:
  // Replaces nodes, adjacency and key index from a DPG1 layout binary and
  // answers the node count of its header. Instances are kept.
  crv::Result<std::uint32_t> load_from_layout_binary(const std::uint8_t* data, std::size_t size);
  // Stores the record under `key`, replacing an earlier one; on error nothing changes.
  crv::Status store_instance(std::string_view key, std::string_view json);
  std::optional<std::string> get_instance_by_id(std::string_view key) const;
  // JSON {"edges":[[a,b]...],"levels":{key:level...},"order":[...]}; depth-first
  // only for the exact text "dfs".
  std::string traverse_levels(std::string_view start_key, std::string_view algo, std::int64_t max_depth) const;

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t instance_count() const { return static_cast<std::uint32_t>(instances_.size()); }

  const std::vector<std::string>& nodes() const { return nodes_; }
  const IntGraph& graph() const { return graph_; }

 private:
  std::vector<std::string> nodes_;
  IntGraph graph_;  // the adjacency, by node index
  std::unordered_map<std::string, std::uint32_t> key_index_;
  std::unordered_map<std::string, InstanceData> instances_;
};

}  // namespace graph_core
