// Snapshot queries, level traversal, binary encodings and context hits over
// small in-memory stores.
#include "zentha/queries.hpp"

#include <gtest/gtest.h>

#include "zentha/context_hits.hpp"
#include "zentha/encodings.hpp"
#include "zentha/traverse.hpp"

namespace zentha {
namespace {

// Builds one record at version 1. The petiole order is copied from the leaf names, so that loop
// has to run before the table is moved into the record; after the move the names would be gone.
ProcessedInstance inst(std::string type, std::string id, LeafTable leaves = {}) {
  ProcessedInstance p;
  p.instance_type = std::move(type);
  p.instance_id = std::move(id);
  for (const auto& [name, meta] : leaves) p.petiole_order.push_back(name);
  p.leaf_values = std::move(leaves);
  p.version = 1;
  return p;
}

LeafTable::value_type leaf(std::string petiole, std::string branch, std::vector<std::string> values) {
  return {std::move(petiole), ProcessedLeafMeta{std::move(branch), std::move(values)}};
}

// The small ontology maps the normalised key "node" to the type "Node". That turns a leaf of
// branch "node" into a link: the value "B" points to the instance Node-B. Other branches, such as
// "colour", stay plain leaf values. The fixed path comes back in the stats text checked further
// down.
SnapshotPtr snapshot(std::vector<ProcessedInstance> instances) {
  OntologyIndex o;
  o.type_by_norm_key.insert_or_assign("node", "Node");
  o.id_by_type.insert_or_assign("Node", "node_id");
  return StoreSnapshot::build(std::move(instances), o, "/s/fragments/default", Fingerprint{});
}

Json parse(const std::string& text) { return Json::parse(text); }

// A -> B, A -> C, B -> C; C holds colour red.
SnapshotPtr triangle() {
  // The blanks around "red" are deliberate: lookups and the leaf index are expected to hold the
  // trimmed text.
  return snapshot({inst("Node", "A", {leaf("link", "node", {"B", "C"})}),
                   inst("Node", "B", {leaf("link", "node", {"C"})}),
                   inst("Node", "C", {leaf("colour", "colour", {" red "})})});
}

TraverseLevelsResponse walk(const StoreSnapshot& s, std::string start, std::int64_t depth, std::string algo,
                            std::optional<std::vector<std::string>> keys = std::nullopt) {
  TraverseParams p;
  p.start_key = std::move(start);
  p.algo = std::move(algo);
  p.max_depth = depth;
  p.start_keys = std::move(keys);
  return s.traverse_levels(p);
}

// Goes through the serialised answer and parses it again, so the tests check the JSON a client
// would read and not just the fields of the response.
Json walk_json(const StoreSnapshot& s, std::string start, std::int64_t depth, std::string algo,
               std::optional<std::vector<std::string>> keys = std::nullopt) {
  std::string out;
  walk(s, std::move(start), depth, std::move(algo), std::move(keys)).append_json(out);
  return parse(out);
}

// Depth first goes A, B, C, so C gets level 2; breadth first reaches C straight from A at level 1.
// The triangle is the smallest graph on which the two walks differ.
TEST(Traverse, DepthFirstReachesThroughTheFirstNeighbour) {
  auto s = triangle();
  // Upper case is accepted as a name for the depth first walk, and the answer reports it in lower
  // case.
  Json dfs = walk_json(*s, "Node-A", 3, "DFS");
  EXPECT_EQ(dfs["algo"], "dfs");
  EXPECT_EQ(dfs["order"], Json::parse(R"(["Node-A","Node-B","Node-C"])"));
  EXPECT_EQ(dfs["levels"]["Node-C"], 2);
  // The leading blank makes the name unknown: it is not trimmed, and an unknown name falls back to
  // breadth first.
  Json bfs = walk_json(*s, "Node-A", 3, " dfs");
  EXPECT_EQ(bfs["algo"], "bfs");
  EXPECT_EQ(bfs["levels"]["Node-B"], 1);
  EXPECT_EQ(bfs["levels"]["Node-C"], 1);
  // B to C is listed although C was already reached from A, so edges hold each link met on the
  // walk and not just the ones that discovered a node.
  EXPECT_EQ(bfs["edges"], Json::parse(R"([["Node-A","Node-B"],["Node-A","Node-C"],["Node-B","Node-C"]])"));
  EXPECT_EQ(bfs["leafValuesIndex"].size(), 3u);  // node B, node C, colour red
  EXPECT_EQ(bfs["leafValuesIndex"]["colour\u001fred"], true);
}

// An explicit key list takes precedence over the start key, and its unknown entries are dropped
// unless none is known. Depth is clamped to 0 through 25, so -5 becomes 0 and 100 becomes 25.
// Links are walked both ways: from B the walk reaches A, which points at B, before C. Once an
// instance is reached the leaf index holds all three values of the store, even at depth 0, where C
// with its colour is not visited. A "leaf::" start needs a value; without one it stands alone in
// the order.
TEST(Traverse, StartForms) {
  auto s = triangle();
  struct Case {
    std::string start;
    std::int64_t depth;
    std::optional<std::vector<std::string>> keys;
    const char* order;
    const char* start_keys;
    std::size_t leaf_index_size;
    std::int64_t max_depth;
  } cases[] = {
      {"Node-Z", 3, std::nullopt, "[]", R"(["Node-Z"])", 0, 3},
      {"Node-A", 0, std::nullopt, R"(["Node-A"])", R"(["Node-A"])", 3, 0},
      {"Node-A", -5, std::nullopt, R"(["Node-A"])", R"(["Node-A"])", 3, 0},
      {"B-2", 100, std::vector<std::string>{"Node-B", "Z-9"}, R"(["Node-B","Node-A","Node-C"])", R"(["Node-B"])", 3,
       25},
      {"B-2", 1, std::vector<std::string>{"Z-9"}, "[]", R"(["Z-9"])", 0, 1},
      {"type::  Node ", 1, std::nullopt, R"(["Node-A","Node-B","Node-C"])", R"(["Node-A","Node-B","Node-C"])", 3, 1},
      {"type::  ", 1, std::nullopt, "[]", R"(["type::  "])", 0, 1},
      {"leaf::colour", 2, std::nullopt, R"(["leaf::colour"])", R"(["leaf::colour"])", 0, 2},
      {"leaf:: Colour ::red", 1, std::nullopt, R"(["leaf:: Colour ::red","Node-C"])", R"(["leaf:: Colour ::red"])",
       3, 1},
      {"leaf::colour::red", 2, std::nullopt, R"(["leaf::colour::red","Node-C","Node-A","Node-B"])",
       R"(["leaf::colour::red"])", 3, 2},
  };
  for (const auto& c : cases) {
    Json j = walk_json(*s, c.start, c.depth, "bfs", c.keys);
    SCOPED_TRACE(c.start);
    EXPECT_EQ(j["order"], Json::parse(c.order));
    EXPECT_EQ(j["startKeys"], Json::parse(c.start_keys));
    EXPECT_EQ(j["leafValuesIndex"].size(), c.leaf_index_size);
    EXPECT_EQ(j["maxDepth"], c.max_depth);
    EXPECT_EQ(j["startKey"], c.start);
  }
  // The leaf start takes level 0 as a node of its own, which pushes the instances holding the
  // value to level 1 and their neighbours to level 2.
  Json leaf = walk_json(*s, "leaf::colour::red", 2, "bfs");
  EXPECT_EQ(leaf["levels"]["leaf::colour::red"], 0);
  EXPECT_EQ(leaf["levels"]["Node-C"], 1);
  EXPECT_EQ(leaf["levels"]["Node-A"], 2);
  // A to B is missing although both ends were reached: they sit at the depth limit of 2, so their
  // own links are not followed. The step from the leaf start to C adds no edge either.
  EXPECT_EQ(leaf["edges"], Json::parse(R"([["Node-A","Node-C"],["Node-B","Node-C"]])"));
}

// The two walks treat a start key given twice differently: depth first lists it twice, breadth
// first once.
TEST(Traverse, RepeatedStartsAtDepthZero) {
  auto s = triangle();
  std::vector<std::string> keys{"Node-A", "Node-A"};
  EXPECT_EQ(walk_json(*s, "x", 0, "dfs", keys)["order"], Json::parse(R"(["Node-A","Node-A"])"));
  EXPECT_EQ(walk_json(*s, "x", 0, "bfs", keys)["order"], Json::parse(R"(["Node-A"])"));
  std::string bin = s->traverse_levels_binary(TraverseParams{"x", "dfs", keys, 0});
  // 16 bytes of header, then for each of the two entries 8 fixed bytes and the 6 bytes of
  // "Node-A": 44 in all.
  EXPECT_EQ(bin.size(), 16u + 2 * (8 + 6));
}

// A key list alone does not count as a start. A blank start key counts as absent, so the type and
// id are joined into the key instead.
TEST(Traverse, MissingStartIsAnError) {
  TraverseLevelsBody body;
  body.start_keys = std::vector<std::string>{"Node-A"};
  auto p = build_traverse_params(body);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().outermost(), kMissingStart);
  body.start_key = "  ";
  body.start_instance_type = "Person";
  body.start_instance_id = "P1";
  EXPECT_EQ(build_traverse_params(body)->start_key, "Person-P1");
}

// The loop variable is unsigned because a byte above 127 in a signed char would shift to a
// negative index into the digit table.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// After the first eight bytes come two little-endian 32-bit counts. Both are zero for an empty
// store, and an unknown start is no error.
TEST(Encodings, EmptyStoreAndUnknownStarts) {
  auto s = snapshot({});
  EXPECT_EQ(hex(encode_topology_tpg1(*s, "Node-A", 0, 2)), "5450473101000000" "0000000000000000");
  EXPECT_EQ(hex(s->traverse_levels_binary(TraverseParams{"Node-A", "bfs", std::nullopt, 3})),
            "3156525401000000" "0000000000000000");
  auto t = triangle();
  // unknown focal key on a graph above the threshold: the key and two empty texts
  EXPECT_EQ(hex(encode_topology_tpg1(*t, "Q", 0, 2)), "5450473101000000" "0100000000000000" "0100000051"
                                                      "0000000000000000");
}

TEST(Encodings, SelfLoopAndDuplicateLinksStay) {
  // A refers to itself and twice to B.
  auto s = snapshot({inst("Node", "A", {leaf("self", "node", {"A"}), leaf("b1", "node", {"B"}),
                                        leaf("b2", "node", {"B"})}),
                     inst("Node", "B")});
  // With a threshold of 200 the two-node graph is written whole; with 0 further down, only the
  // surroundings of the focal key are.
  std::string whole = encode_topology_tpg1(*s, "", 200, 2);
  // Two nodes and three links: the self link and both links to B are counted.
  EXPECT_EQ(hex(whole.substr(8, 8)), "0200000003000000");
  // Each link is a pair of 32-bit node indexes, so the last 24 bytes read (0,0), (0,1), (0,1).
  EXPECT_EQ(hex(whole.substr(whole.size() - 24)), "000000000000000000000000010000000000000001000000");
  std::string focal = encode_topology_tpg1(*s, "Node-A", 0, 0);
  // At depth 0 only A remains, and with it only the link whose two ends are both A.
  EXPECT_EQ(hex(focal.substr(8, 8)), "0100000001000000");
  EXPECT_EQ(hex(focal.substr(focal.size() - 8)), "0000000000000000");
}

// One edge is counted because only the "node" leaf names an existing instance; the location and
// text leaves add none. Search ignores case beyond ASCII, so "ärg" finds "Ärger", but it does not
// match the joined key "Node-A".
TEST(Queries, StatsSearchAndLookups) {
  auto s = snapshot({inst("Node", "A", {leaf("link", "node", {"B"}), leaf("where", "location", {" Main St "})}),
                     inst("Node", "B", {leaf("name", "text", {"Ärger"})}), inst("Other", "B")});
  std::string out;
  s->stats().append_json(out);
  EXPECT_EQ(out,
            R"({"node_count":3,"edge_count":1,"instance_type_counts":{"Node":2,"Other":1},"path":"/s/fragments/default"})");
  EXPECT_EQ(s->search("ärg", std::nullopt).nodes, std::vector<std::uint32_t>{1});
  EXPECT_EQ(s->search("NODE", 1).nodes, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(s->search("  ", std::nullopt).nodes.empty());
  EXPECT_TRUE(s->search("Node-A", std::nullopt).nodes.empty());
  // The literal is split because B is a hex digit: written together, "\x1fB" would be read as a
  // single escape.
  EXPECT_EQ(s->get_node(std::string("node\x1f") + "B"), 1u);
  EXPECT_FALSE(s->get_node(""));
  EXPECT_EQ(s->query_processed("Location", "MAIN st").items.size(), 1u);
  EXPECT_EQ(s->query_processed("text", " Ärger").items.size(), 0u);
  // a bare id shared by two types names no root
  EXPECT_EQ(s->expand("B", 2, 200, 500).root_id, "");
  EXPECT_EQ(s->expand("A", 2, 200, 500).root_id, "Node-A");
  out.clear();
  // With an empty ontology the leaf type falls back to the instance type itself.
  s->instance_ids_map(OntologyIndex{}).append_json(out);
  EXPECT_EQ(out, R"({"Node":{"leaf_type":"Node","ids":["A","B"]},"Other":{"leaf_type":"Other","ids":["B"]}})");
}

// The node limit includes the root: of R and its five neighbours, a limit of 3 keeps R, 1 and 2,
// and only the two links between kept nodes. The last argument caps the links separately.
TEST(Queries, ExpandStopsAtMaxNodes) {
  std::vector<ProcessedInstance> list{inst("Node", "R", {leaf("n", "node", {"1", "2", "3", "4", "5"})})};
  for (const char* id : {"1", "2", "3", "4", "5"}) list.push_back(inst("Node", id));
  auto s = snapshot(std::move(list));
  auto r = s->expand("Node-R", 2, 3, 500);
  std::string out;
  r.append_json(out);
  Json j = parse(out);
  ASSERT_EQ(j["nodes"].size(), 3u);
  EXPECT_EQ(j["nodes"][1]["id"], "Node-1");
  EXPECT_EQ(j["nodes"][2]["id"], "Node-2");
  EXPECT_EQ(j["links"].size(), 2u);
  EXPECT_EQ(s->expand("Node-R", 2, 3, 1).walk.links.size(), 1u);
}

TEST(ContextHits, PathsRepeatsAndPipes) {
  auto s = snapshot({inst("Node", "A", {leaf("link", "node", {"B"})}),
                     inst("Node", "B", {leaf("link", "node", {"C"})}),
                     inst("Node", "C", {leaf("c", " Colour ", {" red ", "  "}), leaf("p|q", "c", {"v"}),
                                        leaf("p", "q|c", {"v"})})});
  // A negative depth becomes 0. A holds just a link leaf, and C, which has the wanted leaves, is
  // two links away, so nothing is found.
  auto r = s->context_hits({{"Node", "A"}, {"Node", "A"}, {"Nope", "x"}}, {"colour", " ", "C", "q|c"}, -1);
  EXPECT_EQ(r.max_depth, 0);
  EXPECT_TRUE(r.hits.empty());
  // Both anchors reach C, yet each hit is reported once, with the shorter path from B. Wanted
  // types are matched without regard to case or padding, while the answer keeps " Colour " as
  // stored. The blank value of that leaf gives no hit.
  r = s->context_hits({{"Node", "A"}, {"Node", "B"}}, {"colour", "C", "q|c"}, 40);
  EXPECT_EQ(r.max_depth, 25);
  std::string out;
  r.append_json(out);
  Json j = parse(out);
  ASSERT_EQ(j["hits"].size(), 3u) << out;
  EXPECT_EQ(j["hits"][0]["value"], "red");
  EXPECT_EQ(j["hits"][0]["leafType"], " Colour ");
  EXPECT_EQ(j["hits"][0]["path"], Json::parse(R"([{"viaPetiole":null,"instanceType":"Node","instanceId":"B"},
                                                  {"viaPetiole":null,"instanceType":"Node","instanceId":"C"}])"));
  // Texts holding "|" do not fold two different hits into one.
  EXPECT_EQ(j["hits"][1]["petioleName"], "p|q");
  // Joined with "|", both hits would read "p|q|c|v", so a plain joined text cannot serve as the
  // key for dropping repeats.
  EXPECT_EQ(j["hits"][2]["petioleName"], "p");
  EXPECT_EQ(j["anchors"].size(), 2u);
}

}  // namespace
}  // namespace zentha
