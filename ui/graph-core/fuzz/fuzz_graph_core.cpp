// libFuzzer target over the graph core's readers. The first byte picks the
// entry: a TPG1 layout, a DPG1 registry load followed by a traversal, or an
// instance record's JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph_core/layout.hpp"
#include "graph_core/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  switch (mode) {
    case 0: {
      auto bytes = graph_core::compute_layout_slim_binary(data, size);
      if (bytes) {
        graph_core::WasmInstanceRegistry registry;
        auto n = registry.load_from_layout_binary(bytes->data(), bytes->size());
        // a layout always loads back, with at most as many distinct keys as records
        if (!n || registry.node_count() > *n) __builtin_trap();
      }
      break;
    }
    case 1: {
      graph_core::WasmInstanceRegistry registry;
      (void)registry.load_from_layout_binary(data, size);
      if (registry.node_count() > 0) {
        (void)registry.traverse_levels(registry.nodes()[0], "bfs", 4);
        (void)registry.traverse_levels(registry.nodes().back(), "dfs", 25);
      }
      break;
    }
    default: {
      graph_core::WasmInstanceRegistry registry;
      const std::string_view json(reinterpret_cast<const char*>(data), size);
      if (registry.store_instance("k", json)) {
        // what was stored reads back and parses to the same text
        auto text = registry.get_instance_by_id("k");
        if (!text || !registry.store_instance("k", *text) || registry.get_instance_by_id("k") != text) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
