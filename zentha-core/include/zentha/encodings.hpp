#pragma once
// The two little-endian binary answers: the TPG1 topology stream (nodes with
// type and id, links between listed nodes) and the traversal binary payload
// (visiting order with levels, edges as node positions).
#include <cstdint>
#include <string>
#include <string_view>

#include "zentha/store.hpp"
#include "zentha/traverse.hpp"

namespace zentha {

inline constexpr std::uint32_t kTpg1Magic = 0x31475054;     // bytes "TPG1"
inline constexpr std::uint32_t kTraversalMagic = 0x54525631;  // bytes "1VRT"

// The whole graph, or, when a focal key is given and the graph holds more
// than `threshold` instances, the nodes within `hop_radius` hops of it.
std::string encode_topology_tpg1(const StoreSnapshot& snapshot, std::string_view focal_key, std::uint64_t threshold,
                                 std::uint64_t hop_radius);

std::string encode_traversal(const TraverseLevelsResponse& traversal);

}  // namespace zentha
