/*
 * Feeds hand-built topology bytes to the layout code and checks the refusals, the bytes that come
 * back and the simulation beneath them. Byte-level tests go through layout_error or layout_ok, and
 * decode turns accepted output back into records. Tests that need tick counts call run_layout or
 * detail::simulate instead, because the output bytes carry no ticks. The quadtree is driven
 * directly: reset, then the inserts, then the queries.
 */
#include "graph_core/layout.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "graph_core/registry.hpp"
#include "force_simulation.hpp"
#include "test_bytes.hpp"

namespace graph_core {
namespace {

using test::Bytes;
using test::keyed;
using test::tpg1;

// Returns a marker text on success, so an input that is wrongly accepted shows up as a readable
// mismatch against the expected error.
std::string layout_error(const Bytes& b) {
  auto out = compute_layout_slim_binary(b.ptr(), b.size());
  return out ? "<laid out>" : out.error().full();
}

// Uses EXPECT because ASSERT needs a function returning void; after a failure the caller gets an
// empty vector.
std::vector<std::uint8_t> layout_ok(const Bytes& b) {
  auto out = compute_layout_slim_binary(b.ptr(), b.size());
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().full());
  return out ? *out : std::vector<std::uint8_t>{};
}

struct DecodedNode {
  std::string key, type, id;
  float x, y, radius;
  std::uint32_t degree;
};

struct Decoded {
  std::uint32_t magic, version;
  std::vector<DecodedNode> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

// Reads a DPG1 binary strictly: every byte accounted for.
Decoded decode(const std::vector<std::uint8_t>& b) {
  std::size_t pos = 0;
  auto u32 = [&] {
    EXPECT_LE(pos + 4, b.size());
    std::uint32_t v = 0;
    // Assembles the value lowest byte first, so the result does not depend on the byte order of
    // the machine running the test.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[pos + i]) << (8 * i);
    pos += 4;
    return v;
  };
  auto f32 = [&] {
    std::uint32_t bits = u32();
    float f;
    // Copies the bit pattern; reading the integer through a float pointer would break the aliasing
    // rules.
    std::memcpy(&f, &bits, 4);
    return f;
  };
  auto text = [&] {
    std::uint32_t len = u32();
    std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
    pos += len;
    return s;
  };
  Decoded d;
  d.magic = u32();
  d.version = u32();
  // The two initialisers run from left to right, so the node count is read before the edge count.
  std::uint32_t n = u32(), e = u32();
  for (std::uint32_t i = 0; i < n; ++i) {
    DecodedNode node;
    node.key = text();
    node.type = text();
    node.id = text();
    node.x = f32();
    node.y = f32();
    node.radius = f32();
    node.degree = u32();
    d.nodes.push_back(node);
  }
  for (std::uint32_t i = 0; i < e; ++i) {
    // The first endpoint needs its own statement: with two u32() calls as arguments of one call,
    // the order of the reads would be unspecified.
    auto a = u32();
    d.edges.emplace_back(a, u32());
  }
  EXPECT_EQ(pos, b.size()) << "layout binary has bytes beyond its records";
  return d;
}

TEST(LayoutRead, ErrorTexts) {
  Bytes bad_magic;
  bad_magic.raw("DPG1").u32(1).u32(0).u32(0);
  Bytes truncated_header;
  truncated_header.raw("TPG1").u32(1).u32(0);
  Bytes cut_in_text;
  cut_in_text.raw("TPG1").u32(1).u32(1).u32(0).u32(300).raw("abc");
  Bytes cut_in_length;
  // The text "k" is complete, but fewer than the four bytes of the next length follow it.
  cut_in_length.raw("TPG1").u32(1).u32(1).u32(0).text("k").raw("\x01\x00");
  Bytes cut_in_edges = tpg1(keyed({"a-1", "b-2"}), {{0, 1}});
  // Dropping two bytes leaves half of the last edge's second endpoint.
  cut_in_edges.data.resize(cut_in_edges.size() - 2);
  // Puts the bytes under test into the id, after a valid key and type. The index in the expected
  // message therefore counts from the start of that text, not of the stream: "a\x80" fails at
  // index 1.
  auto utf8_case = [](const std::string& id) {
    Bytes b;
    b.raw("TPG1").u32(1).u32(1).u32(0).text("k").text("T").text(id);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The magic is shown as a little-endian word, so "TPG1" reads 0x31475054 and "DPG1" 0x31475044.
  // In the UTF-8 cases the byte count covers the part of the sequence that was still valid: E2 82
  // 28 gives 2, F0 9F 98 28 gives 3. The huge counts come with no records behind them and must end
  // in the ordinary EOF error, not in an attempt to reserve room for them.
  const Case cases[] = {
      {"empty input", Bytes{}, "unexpected EOF reading u32"},
      {"wrong magic", bad_magic, "invalid topology magic: expected 0x31475054 got 0x31475044"},
      {"version 2", tpg1({}, {}, 2), "unsupported topology version: 2 (only 1 is recognised)"},
      {"header cut", truncated_header, "unexpected EOF reading u32"},
      {"cut inside a node text", cut_in_text, "unexpected EOF reading string of len 300"},
      {"cut inside a length", cut_in_length, "unexpected EOF reading u32"},
      {"cut inside the edges", cut_in_edges, "unexpected EOF reading u32"},
      {"edge endpoint out of range", tpg1(keyed({"a", "b", "c", "d", "e"}), {{0, 5}}),
       "edge endpoint out of range: (0, 5) with node_count=5"},
      {"lone continuation byte", utf8_case("a\x80"), "invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad second byte of three", utf8_case("ab\xE2\x28\xA1"), "invalid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"bad third byte of three", utf8_case("\xE2\x82\x28"), "invalid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", utf8_case("xyz\xF0\x9F\x98\x28"), "invalid utf8: invalid utf-8 sequence of 3 bytes from index 3"},
      {"overlong", utf8_case("\xC0\xAF"), "invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", utf8_case("\xED\xA0\x80"), "invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"above U+10FFFF", utf8_case("\xF4\x90\x80\x80"), "invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a sequence", utf8_case("ok\xF0\x9F\x98"), "invalid utf8: incomplete utf-8 byte sequence from index 2"},
      {"hostile counts", [] { Bytes b; b.raw("TPG1").u32(1).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu); return b; }(),
       "unexpected EOF reading u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_error(c.bytes), c.error) << c.name;
}

// Sixteen bytes: the magic, version 1, then a zero node count and a zero edge count.
TEST(Layout, EmptyGraphIsTheHeaderOnly) {
  EXPECT_EQ(layout_ok(tpg1({}, {})),
            (std::vector<std::uint8_t>{'D', 'P', 'G', '1', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Layout, SingleNodeSitsAtTheCentre) {
  Decoded plain = decode(layout_ok(tpg1(keyed({"Person-1"}), {})));
  ASSERT_EQ(plain.nodes.size(), 1u);
  EXPECT_EQ(plain.nodes[0].x, 400.0f);
  EXPECT_EQ(plain.nodes[0].y, 300.0f);
  EXPECT_EQ(plain.nodes[0].radius, 6.0f);
  EXPECT_EQ(plain.nodes[0].degree, 0u);

  // A self loop adds 2 to the degree, one for each end, so the radius grows from 6 to sqrt(2) *
  // 2.5 + 6, about 9.54. The lone node must still stay at the centre.
  Decoded looped = decode(layout_ok(tpg1(keyed({"Person-1"}), {{0, 0}})));
  EXPECT_EQ(looped.nodes[0].x, 400.0f);
  EXPECT_EQ(looped.nodes[0].degree, 2u);
  EXPECT_EQ(looped.nodes[0].radius, static_cast<float>(std::sqrt(2.0) * 2.5 + 6.0));
  EXPECT_EQ(looped.edges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
}

TEST(Layout, RecordsCarryTextsDegreesAndEdgesUnchanged) {
  std::vector<test::Node> nodes = {{"Person-1", "Person", "1"}, {"ghost", "", ""}, {"Ort-\xC3\xA9", "Ort", "\xC3\xA9"}};
  // Holds an edge, its reverse, a self loop and a repeat. Degrees count each listed edge, giving
  // 3, 2 and 3, unlike the deduplicated neighbour lists of IntGraph.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = {{0, 2}, {2, 0}, {1, 1}, {0, 2}};
  std::vector<std::uint8_t> bytes = layout_ok(tpg1(nodes, edges));
  std::size_t expected_size = 16 + 8 * edges.size();
  // The 28 fixed bytes per node are three text lengths (12) plus x, y, radius and degree (16).
  // Here that makes 16 + 32 for header and edges, 84 fixed and 31 of text, 163 in total.
  for (const auto& n : nodes) expected_size += n.key.size() + n.type.size() + n.id.size() + 28;
  EXPECT_EQ(bytes.size(), expected_size);

  Decoded d = decode(bytes);
  EXPECT_EQ(d.magic, kLayoutMagic);
  EXPECT_EQ(d.version, 1u);
  ASSERT_EQ(d.nodes.size(), 3u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(d.nodes[i].key, nodes[i].key);
    EXPECT_EQ(d.nodes[i].type, nodes[i].type);
    EXPECT_EQ(d.nodes[i].id, nodes[i].id);
    EXPECT_TRUE(std::isfinite(d.nodes[i].x) && std::isfinite(d.nodes[i].y));
    EXPECT_EQ(d.nodes[i].radius, static_cast<float>(std::sqrt(static_cast<double>(d.nodes[i].degree)) * 2.5 + 6.0));
  }
  EXPECT_EQ(d.nodes[0].degree, 3u);
  EXPECT_EQ(d.nodes[1].degree, 2u);
  EXPECT_EQ(d.nodes[2].degree, 3u);
  EXPECT_EQ(d.edges, edges);
}

// A ring with chords: big enough to exercise the quadtree approximation.
Bytes ring(std::uint32_t n) {
  std::vector<std::string> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i < n; ++i) {
    keys.push_back("Node-" + std::to_string(i));
    edges.emplace_back(i, (i + 1) % n);
    // Every seventh node gets a chord as well: with n = 300, node 7 links to (7 * 13 + 5) % 300 =
    // 96.
    if (i % 7 == 0) edges.emplace_back(i, (i * 13 + 5) % n);
  }
  return tpg1(keyed(keys), edges);
}

// Guards determinism: neither the start positions nor the simulation may vary from one call to the
// next.
TEST(Layout, RepeatedCallsAreByteIdentical) {
  Bytes input = ring(300);
  std::vector<std::uint8_t> first = layout_ok(input);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layout_ok(input), first);
}

TEST(Layout, LayoutLoadsIntoTheRegistry) {
  std::vector<std::uint8_t> bytes = layout_ok(ring(50));
  WasmInstanceRegistry r;
  auto n = r.load_from_layout_binary(bytes.data(), bytes.size());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 50u);
  // Compares only the first 40 characters, which end inside the second edge, so the test does not
  // depend on which neighbour follows Node-1.
  EXPECT_EQ(r.traverse_levels("Node-0", "bfs", 1).substr(0, 40), R"({"edges":[["Node-0","Node-1"],["Node-0",)");
}

TEST(Layout, StopsAfterTheFirstTickBelowTheRestSpeed) {
  // Two bodies on a line through the centre where the centre pull
  // (0.002 * D) balances the push of the other (800 / 2D): D^2 = 200000.
  const double d = std::sqrt(200000.0);
  struct Case {
    const char* name;
    double offset;  // distance from the balance point
    unsigned min_ticks, max_ticks;
  };
  // At offset 40 the pull is about 0.974 and the push 0.821, a net 0.153 inwards; at 45 the net is
  // about 0.172. The stopping threshold lies between the first steps these two cause, so changing
  // a force constant or the threshold can flip either case.
  const Case cases[] = {
      {"balanced: settled after one tick", 0.0, 1, 1},
      {"first step just below the rest speed", 40.0, 1, 1},
      // once moving, the decaying push keeps the pair sliding inwards
      {"first step just above the rest speed", 45.0, 400, 400},
      {"far from balance: runs the whole budget", 1500.0, 400, 400},
  };
  for (const auto& c : cases) {
    std::vector<double> x = {400.0 - d - c.offset, 400.0 + d + c.offset};
    std::vector<double> y = {300.0, 300.0};
    const unsigned ticks = detail::simulate({}, {}, x, y);
    EXPECT_GE(ticks, c.min_ticks) << c.name;
    EXPECT_LE(ticks, c.max_ticks) << c.name;
  }
}

TEST(Layout, RandomStartSpreadsAroundTheCentre) {
  Bytes input = tpg1(keyed({"a-1", "b-2", "c-3"}), {{0, 1}});
  auto graph = read_topology(input.ptr(), input.size());
  ASSERT_TRUE(graph);
  // Runs the simulation on the parsed graph directly, since only LayoutPositions exposes the tick
  // count.
  LayoutPositions p = run_layout(*graph);
  EXPECT_EQ(p.ticks, 400u);  // the weak centre pull keeps them moving
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LT(std::hypot(p.x[i] - 400, p.y[i] - 300), 1600) << i;
  }
}

// A large graph may settle early or use up its budget, so only the range from 1 to 400 is checked.
TEST(Layout, TickLimitHolds) {
  Bytes input = ring(2000);
  auto graph = read_topology(input.ptr(), input.size());
  ASSERT_TRUE(graph);
  LayoutPositions p = run_layout(*graph);
  EXPECT_GE(p.ticks, 1u);
  EXPECT_LE(p.ticks, 400u);
}

// No split can separate bodies at the same point, so insertion needs a smallest cell size to end.
// The cell bound also fails if each level of that descent allocates too many cells.
TEST(QuadTree, CoincidentBodiesStopDescending) {
  const double x[] = {10.0, 10.0, 10.0, 500.0};
  const double y[] = {20.0, 20.0, 20.0, 20.0};
  detail::QuadTree tree;
  tree.reset(8);
  for (std::uint32_t i = 0; i < 4; ++i) tree.insert(i, x, y);
  EXPECT_EQ(tree.root_mass(), 4.0);
  // 3200 halves about 45 times before a side drops below 1e-10
  EXPECT_LT(tree.cell_count(), 120u);
}

TEST(QuadTree, BodiesOutsideTheRootAreStillCounted) {
  // The first two bodies lie 14000 apart on both axes, more than the 3200 side of the root, so
  // they cannot both fit inside it.
  const double x[] = {-5000.0, 9000.0, 400.0};
  const double y[] = {-5000.0, 9000.0, 300.0};
  detail::QuadTree tree;
  tree.reset(8);
  for (std::uint32_t i = 0; i < 3; ++i) tree.insert(i, x, y);
  EXPECT_EQ(tree.root_mass(), 3.0);
  double fx = 0, fy = 0;
  // The probe stands on body 2 itself, at distance zero, which must not turn into a division by
  // zero.
  tree.accumulate(2, 400.0, 300.0, 1.0, fx, fy);
  EXPECT_TRUE(std::isfinite(fx) && std::isfinite(fy));
}

TEST(QuadTree, FarClusterActsAsOneBody) {
  // Three bodies close together far from the probe: accepted as one cell of
  // mass 3, so the push equals three single pushes from their centre.
  const double x[] = {1000.0, 1001.0, 1000.5, 0.0};
  const double y[] = {1000.0, 1000.0, 1001.0, 0.0};
  detail::QuadTree tree;
  tree.reset(16);
  for (std::uint32_t i = 0; i < 4; ++i) tree.insert(i, x, y);
  double fx = 0, fy = 0;
  tree.accumulate(3, 0.0, 0.0, 1.0, fx, fy);
  const double cx = (1000.0 + 1001.0 + 1000.5) / 3, cy = (1000.0 + 1000.0 + 1001.0) / 3;
  const double d2 = cx * cx + cy * cy;
  // With the centre at (1000.5, 1000.33) the push is about -1.2 on both axes, away from the
  // cluster. Adding the three bodies one by one would differ by roughly 3e-8, so the 1e-9
  // tolerance does tell the two methods apart.
  EXPECT_NEAR(fx, cx * -800.0 * 3 / d2, 1e-9);
  EXPECT_NEAR(fy, cy * -800.0 * 3 / d2, 1e-9);
}

}  // namespace
}  // namespace graph_core
