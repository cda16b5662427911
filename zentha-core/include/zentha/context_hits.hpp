#pragma once
// Context hits: from anchor instances, a breadth-first walk collects every
// value of the wanted leaf types with the path of instances leading to it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zentha/store.hpp"

namespace zentha {

struct ContextAnchor {
  std::string instance_type;
  std::string instance_id;
};

struct ContextPathStep {
  std::string_view instance_type;  // into the snapshot
  std::string_view instance_id;
};

struct ContextHit {
  std::string_view instance_type;
  std::string_view instance_id;
  std::string_view petiole_name;
  std::string_view leaf_type;
  std::string_view value;  // trimmed
  std::vector<ContextPathStep> path;
};

struct ContextHitsResponse {
  std::vector<ContextAnchor> anchors;
  std::int64_t max_depth = 0;
  std::vector<ContextHit> hits;

  void append_json(std::string& out) const;
};

}  // namespace zentha
