#pragma once
// Layout of a TPG1 topology stream with a deterministic force simulation,
// written out as a DPG1 layout binary.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <common/result.hpp>

namespace graph_core {

inline constexpr std::uint32_t kTopologyMagic = 0x31475054;  // "TPG1"
inline constexpr std::uint32_t kLayoutMagic = 0x31475044;    // "DPG1"

// What a TPG1 stream holds. The texts point into the caller's bytes.
struct TopologyGraph {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> types;
  std::vector<std::string_view> ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

crv::Result<TopologyGraph> read_topology(const std::uint8_t* data, std::size_t size);

struct LayoutPositions {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::uint32_t> degree;
  unsigned ticks = 0;  // simulation ticks run
};

LayoutPositions run_layout(const TopologyGraph& graph);
std::vector<std::uint8_t> write_layout_binary(const TopologyGraph& graph, const LayoutPositions& positions);

// TPG1 bytes in, DPG1 bytes out. Keeps no state between calls.
crv::Result<std::vector<std::uint8_t>> compute_layout_slim_binary(const std::uint8_t* data, std::size_t size);

}  // namespace graph_core
