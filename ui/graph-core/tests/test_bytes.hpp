/*
 * Assembles little-endian byte streams for the tests by chaining small appends on Bytes. tpg1 and
 * dpg1 take their counts from the lists they are given, so tests that need false counts or cut
 * records write the fields themselves or edit data afterwards.
 */
#pragma once
// Builders for TPG1 and DPG1 byte streams, written from the byte layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace graph_core::test {

struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes& u32(std::uint32_t v) {
    // Lowest byte first: 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
  Bytes& raw(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  // The length counts bytes, not characters, so a two-byte UTF-8 letter has length 2.
  Bytes& text(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
  // The pointer holds only until data is changed, and may be null when the stream is empty.
  const std::uint8_t* ptr() const { return data.data(); }
  std::size_t size() const { return data.size(); }
};

struct Node {
  std::string key, type, id;
};

inline Bytes tpg1(const std::vector<Node>& nodes, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges,
                  std::uint32_t version = 1) {
  Bytes b;
  b.raw("TPG1").u32(version).u32(static_cast<std::uint32_t>(nodes.size())).u32(static_cast<std::uint32_t>(edges.size()));
  for (const auto& n : nodes) b.text(n.key).text(n.type).text(n.id);
  for (const auto& [a, c] : edges) b.u32(a).u32(c);
  return b;
}

// Keys only: type and id are derived from "<type>-<id>".
inline std::vector<Node> keyed(const std::vector<std::string>& keys) {
  std::vector<Node> out;
  for (const auto& k : keys) {
    auto dash = k.find('-');
    // Splits at the first dash: "a-1-2" gives type "a" and id "1-2". Without a dash the whole key
    // becomes the type and the id stays empty.
    out.push_back({k, k.substr(0, dash), dash == std::string::npos ? "" : k.substr(dash + 1)});
  }
  return out;
}

inline Bytes dpg1(const std::vector<std::string>& keys, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges,
                  std::uint32_t version = 1) {
  Bytes b;
  b.raw("DPG1").u32(version).u32(static_cast<std::uint32_t>(keys.size())).u32(static_cast<std::uint32_t>(edges.size()));
  // Type, position, radius and degree are fixed fillers, and the key doubles as the id.
  for (const auto& k : keys) b.text(k).text("T").text(k).f32(1).f32(2).f32(6).u32(0);
  for (const auto& [a, c] : edges) b.u32(a).u32(c);
  return b;
}

}  // namespace graph_core::test
