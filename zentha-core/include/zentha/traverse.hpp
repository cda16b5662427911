#pragma once
// Level traversal: breadth- or depth-first walks over a snapshot's IntGraph
// from an instance key, a list of keys, every instance of a type ("type::T")
// or the holders of a leaf value ("leaf::branch::value").
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "zentha/store.hpp"

namespace zentha {

inline constexpr std::int64_t kUnreached = std::numeric_limits<std::int64_t>::max();
inline constexpr std::string_view kMissingStart = "Either startKey or startInstanceType/startInstanceId is required";

// The request body of the two traversal routes, as read from JSON.
struct TraverseLevelsBody {
  std::string store_id = "default";
  std::optional<std::string> start_key;
  std::optional<std::vector<std::string>> start_keys;
  std::optional<std::string> start_instance_type;
  std::optional<std::string> start_instance_id;
  std::optional<std::int64_t> max_depth;
  std::optional<std::string> algo;
};

struct TraverseParams {
  std::string start_key;
  std::string algo;
  std::optional<std::vector<std::string>> start_keys;
  std::int64_t max_depth = 3;
};

// The start key, or the error kMissingStart.
[[nodiscard]] crv::Result<TraverseParams> build_traverse_params(const TraverseLevelsBody& body);

struct IntTraversal {
  std::vector<std::uint32_t> order;
  std::vector<std::int64_t> depth;  // per node; kUnreached when not reached
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // smaller index first, first-met order
};

// `algo` is "dfs" for depth-first; anything else walks breadth-first.
IntTraversal traverse_int(const IntGraph& graph, const std::vector<std::uint32_t>& starts, std::int64_t max_depth,
                          std::string_view algo);

std::int64_t clamp_depth(std::int64_t depth);

// The answer of one traversal. Instance pointers refer into the snapshot.
struct TraverseLevelsResponse {
  std::string algo;
  std::string start_key;
  std::optional<std::vector<std::string>> start_keys;
  std::int64_t max_depth = 0;
  StrMap<std::int64_t> levels;
  std::vector<std::string> order;
  StrMap<const InstanceRecord*> instances;
  std::vector<std::pair<std::string, std::string>> edges;  // [smaller, larger] by bytes
  // The snapshot whose leafValuesIndex is answered; none answers {}.
  const StoreSnapshot* leaf_values_of = nullptr;

  void append_json(std::string& out) const;
};

TraverseLevelsResponse empty_traverse(std::string start_key, std::optional<std::vector<std::string>> start_keys,
                                      std::int64_t max_depth, std::string algo);

}  // namespace zentha
