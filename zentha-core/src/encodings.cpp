/*
 * Packs a topology or a traversal into a binary string of little-endian 32-bit numbers and
 * length-prefixed texts. Both encoders first add up the exact size and then fill the buffer in one
 * pass: a 16-byte header with the node and edge counts, the nodes, and the edges. An edge is a
 * pair of positions in the node list, so the order in which nodes are written gives the edges
 * their meaning.
 */
#include "zentha/encodings.hpp"

#include <cstring>
#include <deque>
#include <vector>

#include "zentha/queries.hpp"

namespace zentha {

namespace {

// Writes into a buffer sized up front.
class Writer {
 public:
  // The size must cover all later writes, because u32 and text copy without checking bounds. Any
  // excess is cut off by take, which also gives the buffer away, so it comes last.
  explicit Writer(std::size_t size) { out_.resize(size); }
  void u32(std::uint32_t v) {
    // Shifting fixes the byte order whatever the machine: 0x01020304 is written as 04 03 02 01.
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::memcpy(out_.data() + pos_, b, 4);
    pos_ += 4;
  }
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    std::memcpy(out_.data() + pos_, s.data(), s.size());
    pos_ += s.size();
  }
  std::string take() {
    out_.resize(pos_);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encode_topology_tpg1(const StoreSnapshot& snap, std::string_view focal_key, std::uint64_t threshold,
                                 std::uint64_t hop_radius) {
  const IntGraph& ig = snap.graph()->int_graph();
  const InstanceMap& map = snap.graph()->instances();
  const std::size_t n = ig.size();
  std::vector<std::uint32_t> nodes;  // IntGraph indexes
  std::vector<std::uint8_t> listed(n, 0);
  bool focal_only_unknown = false;

  // The graph is cut down only when it has more instances than the threshold; at exactly the
  // threshold it still goes out whole.
  if (!focal_key.empty() && threshold < map.size()) {
    if (auto focal = ig.index_of(focal_key)) {
      std::deque<std::pair<std::uint32_t, std::uint64_t>> queue;
      listed[*focal] = 1;
      nodes.push_back(*focal);
      queue.emplace_back(*focal, 0);
      while (!queue.empty()) {
        auto [v, h] = queue.front();
        queue.pop_front();
        // A node at the radius is listed but not expanded, so a radius of 0 leaves the focal node
        // alone.
        if (h >= hop_radius) continue;
        for (std::uint32_t w : ig.neighbours(v)) {
          if (listed[w]) continue;
          listed[w] = 1;
          nodes.push_back(w);
          queue.emplace_back(w, h + 1);
        }
      }
    } else {
      focal_only_unknown = true;
    }
  } else {
    nodes.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) nodes[i] = i;
    std::fill(listed.begin(), listed.end(), 1);
  }

  if (focal_only_unknown) {
    // An unknown focal key still yields one node, with an empty type and id and no edges. The 12
    // bytes are the length fields of its three texts.
    Writer w(16 + 12 + focal_key.size());
    w.u32(kTpg1Magic);
    w.u32(1);
    w.u32(1);
    w.u32(0);
    w.text(focal_key);
    w.u32(0);
    w.u32(0);
    return w.take();
  }

  // Maps a graph index to its place in the output; the two differ when nodes were listed in walk
  // order.
  std::vector<std::uint32_t> position(n, 0);
  for (std::uint32_t p = 0; p < nodes.size(); ++p) position[nodes[p]] = p;
  std::vector<std::uint32_t> links =
      nodes.size() == n ? std::vector<std::uint32_t>() : links_among(snap, nodes, listed, UINT64_MAX);
  const SnapshotMemo& memo = snap.memo();
  // A walk that happened to reach every node also takes the short way over all links, which is why
  // edges still go through position.
  const bool all_links = nodes.size() == n;
  const std::size_t edge_count = all_links ? snap.links().size() : links.size();

  std::size_t size = 16 + 8 * edge_count;
  for (std::uint32_t v : nodes) {
    const auto& e = map.at(v);
    // Three length fields of 4 bytes plus the texts; this must stay in step with the writes below.
    size += 12 + e.key.size() + e.value.instance_type().size() + e.value.instance_id().size();
  }
  Writer w(size);
  w.u32(kTpg1Magic);
  w.u32(1);
  w.u32(static_cast<std::uint32_t>(nodes.size()));
  w.u32(static_cast<std::uint32_t>(edge_count));
  for (std::uint32_t v : nodes) {
    const auto& e = map.at(v);
    w.text(e.key);
    w.text(e.value.instance_type());
    w.text(e.value.instance_id());
  }
  auto edge = [&](std::uint32_t li) {
    w.u32(position[memo.link_ends[li].first]);
    w.u32(position[memo.link_ends[li].second]);
  };
  if (all_links) {
    for (std::uint32_t li = 0; li < edge_count; ++li) edge(li);
  } else {
    for (std::uint32_t li : links) edge(li);
  }
  return w.take();
}

std::string encode_traversal(const TraverseLevelsResponse& t) {
  StrMap<std::uint32_t> position;
  position.reserve(t.order.size());
  std::size_t size = 16 + 8 * t.edges.size();
  for (std::uint32_t p = 0; p < t.order.size(); ++p) {
    // Should a key occur twice in the order, edges refer to its last position.
    position.insert_or_assign(t.order[p], p);
    size += 8 + t.order[p].size();
  }
  Writer w(size);
  w.u32(kTraversalMagic);
  w.u32(1);
  w.u32(static_cast<std::uint32_t>(t.order.size()));
  w.u32(static_cast<std::uint32_t>(t.edges.size()));
  for (const std::string& key : t.order) {
    w.text(key);
    const std::int64_t* level = t.levels.find(key);
    // A key without a level is marked with all bits set; otherwise the low 32 bits of the level
    // are kept.
    w.u32(level ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*level)) : 0xFFFFFFFFu);
  }
  for (const auto& [a, b] : t.edges) {
    const std::uint32_t* pa = position.find(a);
    const std::uint32_t* pb = position.find(b);
    w.u32(pa ? *pa : 0);
    w.u32(pb ? *pb : 0);
  }
  return w.take();
}

std::string StoreSnapshot::traverse_levels_binary(const TraverseParams& params) const {
  return encode_traversal(traverse_levels(params));
}

}  // namespace zentha
