/*
 * Loads the nodes and edges of a layout binary into a graph of numbered nodes, keeps instance
 * records by key beside it, and answers lookups and traversals as JSON. Callers use string keys,
 * which are mapped to node numbers on the way in and back to keys on the way out. The key list,
 * the key index and the graph share one numbering and must grow and be cleared together. Instance
 * records are stored separately, so reloading the graph leaves them in place.
 */
#include "graph_core/registry.hpp"

#include <algorithm>

#include "byte_reader.hpp"
#include "graph_core/layout.hpp"
#include "json_text.hpp"
#include "utf8.hpp"

namespace graph_core {
namespace {

// Smallest node record: three length prefixes (the 16 bytes of position,
// radius and degree after them are not required).
constexpr std::size_t kMinNodeRecord = 12;

// False stands for both a truncated string and invalid UTF-8, so the caller's error names only the
// field.
bool read_text(detail::ByteReader& reader, std::string_view& out) {
  std::uint32_t length = 0;
  if (!reader.read_u32(length) || !reader.read_bytes(length, out)) return false;
  return !detail::check_utf8(out).has_value();
}

}  // namespace

// Returns the number of node records announced, which exceeds the number of distinct nodes when
// keys repeat. A short payload or wrong magic is rejected before anything is cleared, so the
// earlier graph stays. A later parse error leaves the nodes read up to that point.
crv::Result<std::uint32_t> WasmInstanceRegistry::load_from_layout_binary(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return crv::fail("binary payload too short");
  detail::ByteReader reader(data, size);
  std::uint32_t magic = 0, version = 0, node_count = 0, edge_count = 0;
  (void)reader.read_u32(magic);
  if (magic != kLayoutMagic) return crv::fail("invalid layout binary magic");
  (void)reader.read_u32(version);  // any version loads
  (void)reader.read_u32(node_count);
  (void)reader.read_u32(edge_count);

  nodes_.clear();
  graph_.clear();
  key_index_.clear();
  // A header may announce more records than the payload can hold; reserve
  // only what the remaining bytes allow so a bad count cannot exhaust memory.
  const std::size_t plausible = std::min<std::size_t>(node_count, reader.remaining() / kMinNodeRecord);
  // Maps a record's position in the payload to its node number, because edges refer to positions
  // and repeated keys share one node.
  std::vector<std::uint32_t> index_of_position;
  index_of_position.reserve(plausible);
  nodes_.reserve(plausible);
  graph_.reserve(plausible);
  key_index_.reserve(plausible);

  for (std::uint32_t pos = 0; pos < node_count; ++pos) {
    std::string_view key, type, id;
    if (!read_text(reader, key)) return crv::fail("parse error: id");
    if (!read_text(reader, type)) return crv::fail("parse error: type");
    if (!read_text(reader, id)) return crv::fail("parse error: iid");
    reader.skip(16);
    // The current size is the number a new node will get. Keys a, b, a give positions 0, 1, 2 the
    // nodes 0, 1, 0, so an edge (2, 1) joins nodes 0 and 1.
    auto [it, inserted] = key_index_.try_emplace(std::string(key), static_cast<std::uint32_t>(nodes_.size()));
    if (inserted) {
      nodes_.push_back(it->first);
      graph_.add_node();
    }
    index_of_position.push_back(it->second);
  }

  for (std::uint32_t e = 0; e < edge_count; ++e) {
    // A cut-off edge list ends the loop quietly, and an edge with an unknown endpoint is skipped;
    // the load succeeds in both cases.
    if (reader.remaining() < 8) break;
    std::uint32_t a = 0, b = 0;
    (void)reader.read_u32(a);
    (void)reader.read_u32(b);
    if (a >= index_of_position.size() || b >= index_of_position.size()) continue;
    graph_.add_edge(index_of_position[a], index_of_position[b]);
  }
  return node_count;
}

// Parsing comes first, so rejected JSON leaves an earlier record under the key untouched; accepted
// JSON replaces it. The key need not belong to a node of the graph.
crv::Status WasmInstanceRegistry::store_instance(std::string_view key, std::string_view json) {
  auto parsed = parse_instance_json(json);
  if (!parsed) return tl::unexpected(parsed.error());
  instances_.insert_or_assign(std::string(key), std::move(*parsed));
  return {};
}

std::optional<std::string> WasmInstanceRegistry::get_instance_by_id(std::string_view key) const {
  auto it = instances_.find(std::string(key));
  if (it == instances_.end()) return std::nullopt;
  return instance_to_json(it->second);
}

// Any `algo` other than dfs means breadth-first. An unknown start key gives the same JSON shape
// with everything empty, not an error.
std::string WasmInstanceRegistry::traverse_levels(std::string_view start_key, std::string_view algo,
                                                  std::int64_t max_depth) const {
  auto start = key_index_.find(std::string(start_key));
  if (start == key_index_.end()) return R"({"edges":[],"levels":{},"order":[]})";
  const IntGraph::Traversal t = graph_.traverse_levels(start->second, algo == "dfs", max_depth);

  using detail::append_json_string;
  std::string out = "{\"edges\":[";
  for (std::size_t i = 0; i < t.edges.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    append_json_string(out, nodes_[t.edges[i].first]);
    out.push_back(',');
    append_json_string(out, nodes_[t.edges[i].second]);
    out.push_back(']');
  }
  out += "],\"levels\":{";
  // Only reached nodes are in `order`, so no entry without a level is printed. Sorting a copy
  // lists levels by key while `order` keeps the order of discovery.
  std::vector<std::uint32_t> by_key(t.order);
  std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return nodes_[a] < nodes_[b]; });
  for (std::size_t i = 0; i < by_key.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, nodes_[by_key[i]]);
    out.push_back(':');
    out += std::to_string(t.level[by_key[i]]);
  }
  out += "},\"order\":[";
  for (std::size_t i = 0; i < t.order.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, nodes_[t.order[i]]);
  }
  out += "]}";
  return out;
}

}  // namespace graph_core
