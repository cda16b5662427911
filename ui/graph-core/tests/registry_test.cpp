/*
 * Loads hand-built layout bytes and instance JSON into a WasmInstanceRegistry and checks what it
 * then holds and answers. Loading fills the node list and the graph, whose neighbour lists are
 * indices into that node list; traverse_levels walks the graph and returns JSON text. Instances
 * are kept apart from the graph and survive a layout load. The failure tests pin both the exact
 * error text and the state left behind, because a rejected load can still change the registry.
 */
#include "graph_core/registry.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace graph_core {
namespace {

using test::Bytes;
using test::dpg1;

// Passes back the count the load reports, which comes from the header and can exceed node_count
// when keys repeat. A failed load is recorded and gives 0.
std::uint32_t load_ok(WasmInstanceRegistry& r, const Bytes& b) {
  auto n = r.load_from_layout_binary(b.ptr(), b.size());
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().full());
  return n ? *n : 0;
}

std::string load_error(WasmInstanceRegistry& r, const Bytes& b) {
  auto n = r.load_from_layout_binary(b.ptr(), b.size());
  return n ? "<loaded>" : n.error().full();
}

// Translates neighbour indices back to keys, keeping the graph's order. An unknown key gives the
// same empty list as a node without edges, so tests of absent edges check the node list or count
// too.
std::vector<std::string> neighbour_keys(const WasmInstanceRegistry& r, const std::string& key) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.nodes().size(); ++i) {
    if (r.nodes()[i] != key) continue;
    for (auto v : r.graph().neighbours(static_cast<std::uint32_t>(i))) out.push_back(r.nodes()[v]);
  }
  return out;
}

TEST(RegistryLoad, RejectsShortPayloadAndWrongMagic) {
  WasmInstanceRegistry r;
  Bytes short_payload;
  // Twelve bytes with a valid magic: four short of the header, so the length check must be what
  // refuses it.
  short_payload.raw("DPG1").u32(1).u32(0);
  EXPECT_EQ(load_error(r, short_payload), "binary payload too short");
  // An empty topology is exactly 16 bytes long, which passes the length check and reaches the
  // magic check.
  Bytes tpg = test::tpg1({}, {});
  EXPECT_EQ(load_error(r, tpg), "invalid layout binary magic");
}

// The layout loader accepts version 2, while the topology reader refuses it.
TEST(RegistryLoad, VersionWordIsIgnored) {
  WasmInstanceRegistry r;
  EXPECT_EQ(load_ok(r, dpg1({"a-1", "b-2"}, {{0, 1}}, 2)), 2u);
  EXPECT_EQ(r.node_count(), 2u);
}

TEST(RegistryLoad, RepeatedKeyKeepsFirstIndexAndAnswersHeaderCount) {
  WasmInstanceRegistry r;
  // positions: 0 a, 1 b, 2 a (again), 3 c; edges name both occurrences of a
  EXPECT_EQ(load_ok(r, dpg1({"a", "b", "a", "c"}, {{2, 1}, {3, 0}})), 4u);
  EXPECT_EQ(r.node_count(), 3u);
  EXPECT_EQ(r.nodes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(neighbour_keys(r, "a"), (std::vector<std::string>{"b", "c"}));
}

TEST(RegistryLoad, EdgeCasesOfTheEdgeSection) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::string> of_a, of_b, of_c;
  };
  // In the first case a valid edge stands between two bad ones: an edge with an endpoint past the
  // last record is skipped and reading goes on after it. The last case shows that order follows
  // the edge list, not the node index.
  const Case cases[] = {
      {"out of range ignored", {{0, 3}, {0, 1}, {7, 2}}, {"b"}, {"a"}, {}},
      {"duplicate and reversed", {{0, 1}, {1, 0}, {0, 1}}, {"b"}, {"a"}, {}},
      {"self loop once", {{2, 2}, {2, 2}}, {}, {}, {"c"}},
      {"first-seen order", {{0, 2}, {1, 0}}, {"c", "b"}, {"a"}, {"a"}},
  };
  for (const auto& c : cases) {
    WasmInstanceRegistry r;
    EXPECT_EQ(load_ok(r, dpg1({"a", "b", "c"}, c.edges)), 3u) << c.name;
    EXPECT_EQ(neighbour_keys(r, "a"), c.of_a) << c.name;
    EXPECT_EQ(neighbour_keys(r, "b"), c.of_b) << c.name;
    EXPECT_EQ(neighbour_keys(r, "c"), c.of_c) << c.name;
  }
}

TEST(RegistryLoad, TruncatedEdgeSectionStopsSilently) {
  WasmInstanceRegistry r;
  Bytes b = dpg1({"a", "b", "c"}, {{0, 1}, {1, 2}});
  // Five of the second edge's eight bytes remain. A cut among the edges ends the reading but the
  // load still succeeds, unlike a cut inside a node's texts.
  b.data.resize(b.data.size() - 3);  // the second edge is cut
  EXPECT_EQ(load_ok(r, b), 3u);
  EXPECT_EQ(neighbour_keys(r, "b"), (std::vector<std::string>{"a"}));
}

// The error names the text that could not be read: "id" stands for the record's key, "type" for
// its type and "iid" for its instance id. A text that runs past the end and one that is not UTF-8
// give the same message.
TEST(RegistryLoad, NodeRecordFaultsNameTheText) {
  // Declares n nodes and no edges, so a case can append exactly as much of a record as it wants.
  auto header = [](std::uint32_t n) {
    Bytes b;
    b.raw("DPG1").u32(1).u32(n).u32(0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  Bytes key_cut = header(1);
  key_cut.u32(10).raw("abc");
  Bytes type_missing = header(1);
  type_missing.text("a");
  Bytes type_bad = header(1);
  // C3 opens a two-byte sequence, but 28 is not a continuation byte.
  type_bad.text("a").text("\xC3\x28");
  Bytes id_cut = header(1);
  id_cut.text("a").text("T").u32(5).raw("ab");
  Bytes id_bad = header(1);
  id_bad.text("a").text("T").text("\xED\xA0\x80");  // surrogate
  Bytes second_record_cut = header(2);
  second_record_cut.text("a").text("T").text("1");  // position bytes absent: next read fails
  const Case cases[] = {
      {"key runs past end", key_cut, "parse error: id"},
      {"type absent", type_missing, "parse error: type"},
      {"type not utf-8", type_bad, "parse error: type"},
      {"id runs past end", id_cut, "parse error: iid"},
      {"id not utf-8", id_bad, "parse error: iid"},
      {"second record absent", second_record_cut, "parse error: id"},
      {"hostile node count", header(0xFFFFFFFFu), "parse error: id"},
  };
  for (const auto& c : cases) {
    WasmInstanceRegistry r;
    EXPECT_EQ(load_error(r, c.bytes), c.error) << c.name;
  }
}

// The 16 bytes of position, radius and degree are skipped without a check of their own; their
// absence shows only when another text has to be read. Here there is no second record and the edge
// count is 0, so the load succeeds.
TEST(RegistryLoad, LastRecordWithoutPositionBytesStillLoads) {
  Bytes b;
  b.raw("DPG1").u32(1).u32(1).u32(0).text("a").text("T").text("1");
  WasmInstanceRegistry r;
  EXPECT_EQ(load_ok(r, b), 1u);
  EXPECT_EQ(r.node_count(), 1u);
}

TEST(RegistryLoad, FailedLoadKeepsNodesReadBeforeTheFaultAndNoEdges) {
  WasmInstanceRegistry r;
  ASSERT_EQ(load_ok(r, dpg1({"x", "y"}, {{0, 1}})), 2u);
  Bytes b = dpg1({"a", "b"}, {{0, 1}});
  // Sums to 49: a 16-byte header, 15 bytes of texts with their lengths, 16 bytes of position data,
  // then 2 of the 4 length bytes of the second key.
  b.data.resize(16 + 4 + 1 + 4 + 1 + 4 + 1 + 16 + 2);  // inside the second key
  EXPECT_EQ(load_error(r, b), "parse error: id");
  // The nodes of the earlier load are gone, so the old content is dropped before the records are
  // read. The edges come after the node records and are never reached.
  EXPECT_EQ(r.nodes(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(neighbour_keys(r, "a").empty());
}

// The magic is checked before anything is cleared, so this failure keeps the earlier graph, unlike
// a fault inside a node record.
TEST(RegistryLoad, MagicFailureLeavesRegistryAsItWas) {
  WasmInstanceRegistry r;
  ASSERT_EQ(load_ok(r, dpg1({"x", "y"}, {{0, 1}})), 2u);
  Bytes bad = dpg1({"a"}, {});
  bad.data[0] = 'X';
  EXPECT_EQ(load_error(r, bad), "invalid layout binary magic");
  EXPECT_EQ(r.node_count(), 2u);
}

// ---- traversal ---------------------------------------------------------------

struct TraverseCase {
  const char* name;
  std::vector<std::string> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  const char* start;
  const char* algo;
  std::int64_t max_depth;
  const char* expected;
};

TEST(RegistryTraverse, Table) {
  const std::vector<std::string> triangle = {"s", "a", "b"};
  // "order" lists nodes as they were first reached, "levels" is sorted by key bytes, and an edge
  // appears once, with the lower node index first. The four-node cases share one graph: dfs
  // expands b first and reports b-c before a-c, while bfs reports a-c first. A node at the depth
  // limit is listed but not expanded, which is why a-b is missing at depth 1. Only the lower-case
  // name "dfs" selects the depth-first walk.
  const TraverseCase cases[] = {
      {"unknown start", triangle, {{0, 1}}, "zzz", "bfs", 3, R"({"edges":[],"levels":{},"order":[]})"},
      {"depth 0", triangle, {{0, 1}}, "s", "bfs", 0, R"({"edges":[],"levels":{"s":0},"order":["s"]})"},
      {"negative depth like 0", triangle, {{0, 1}}, "s", "dfs", -4, R"({"edges":[],"levels":{"s":0},"order":["s"]})"},
      {"depth 1 leaves out the edge between neighbours", triangle, {{0, 1}, {0, 2}, {1, 2}}, "s", "bfs", 1,
       R"({"edges":[["s","a"],["s","b"]],"levels":{"a":1,"b":1,"s":0},"order":["s","a","b"]})"},
      {"depth 2 reports edges to nodes reached earlier", triangle, {{0, 1}, {0, 2}, {1, 2}}, "s", "bfs", 2,
       R"({"edges":[["s","a"],["s","b"],["a","b"]],"levels":{"a":1,"b":1,"s":0},"order":["s","a","b"]})"},
      // chain s-a-c plus s-b: dfs expands b (the most recently reached) before a
      {"dfs takes the latest reached node first", {"s", "a", "b", "c"}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, "s",
       "dfs", 5,
       R"({"edges":[["s","a"],["s","b"],["b","c"],["a","c"]],"levels":{"a":1,"b":1,"c":2,"s":0},"order":["s","a","b","c"]})"},
      {"bfs on the same graph", {"s", "a", "b", "c"}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, "s", "bfs", 5,
       R"({"edges":[["s","a"],["s","b"],["a","c"],["b","c"]],"levels":{"a":1,"b":1,"c":2,"s":0},"order":["s","a","b","c"]})"},
      {"upper-case DFS runs breadth-first", {"s", "a", "b", "c"}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, "s", "DFS", 5,
       R"({"edges":[["s","a"],["s","b"],["a","c"],["b","c"]],"levels":{"a":1,"b":1,"c":2,"s":0},"order":["s","a","b","c"]})"},
      {"self loop reported once", {"s"}, {{0, 0}}, "s", "bfs", 2, R"({"edges":[["s","s"]],"levels":{"s":0},"order":["s"]})"},
      {"edge pair ordered by node index", {"z", "y"}, {{1, 0}}, "y", "bfs", 1,
       R"({"edges":[["z","y"]],"levels":{"y":0,"z":1},"order":["y","z"]})"},
      {"levels sorted by bytes, escaped", {"b", "B", "\xC3\xA9\"q", "a\n"}, {{0, 1}, {0, 2}, {0, 3}}, "b", "bfs", 1,
       "{\"edges\":[[\"b\",\"B\"],[\"b\",\"\xC3\xA9\\\"q\"],[\"b\",\"a\\n\"]],\"levels\":{\"B\":1,\"a\\n\":1,\"b\":0,"
       "\"\xC3\xA9\\\"q\":1},\"order\":[\"b\",\"B\",\"\xC3\xA9\\\"q\",\"a\\n\"]}"},
  };
  for (const auto& c : cases) {
    WasmInstanceRegistry r;
    load_ok(r, dpg1(c.keys, c.edges));
    EXPECT_EQ(r.traverse_levels(c.start, c.algo, c.max_depth), c.expected) << c.name;
  }
}

// ---- instances ---------------------------------------------------------------

const char* kRecord =
    R"({"instance_type":"Person","instance_id":"7","leaf_values":{"name":["Ada"]},"petiole_order":["name"]})";

TEST(RegistryInstances, StoreGetReplaceAndCount) {
  WasmInstanceRegistry r;
  EXPECT_EQ(r.instance_count(), 0u);
  EXPECT_FALSE(r.get_instance_by_id("Person-7").has_value());
  ASSERT_TRUE(r.store_instance("Person-7", kRecord));
  // The record comes back byte for byte because it is already compact and has its members in the
  // order used for writing.
  EXPECT_EQ(r.get_instance_by_id("Person-7"), std::string(kRecord));
  // The array form gives the four members by position and is written back as an object. The
  // instance id "8" need not agree with the key "Person-7".
  ASSERT_TRUE(r.store_instance("Person-7", R"(["Person","8",{},[]])"));
  EXPECT_EQ(r.instance_count(), 1u);
  EXPECT_EQ(r.get_instance_by_id("Person-7"),
            std::string(R"({"instance_type":"Person","instance_id":"8","leaf_values":{},"petiole_order":[]})"));
}

TEST(RegistryInstances, RoundTripsKeepLeafBranchOrder) {
  // Forty names in descending order: any hash order would shuffle them.
  std::string leaves;
  for (int i = 40; i > 0; --i) {
    if (!leaves.empty()) leaves += ",";
    leaves += "\"n" + std::to_string(i) + "\":[\"" + std::to_string(i) + "\"]";
  }
  const std::string record =
      R"({"instance_type":"T","instance_id":"i","leaf_values":{)" + leaves + R"(},"petiole_order":["n1"]})";
  WasmInstanceRegistry r;
  std::string text = record;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(r.store_instance("k", text));
    auto back = r.get_instance_by_id("k");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record) << "round " << round;
    // Stores the previous output again, so a change that appears only on a second or third pass is
    // caught too.
    text = *back;
  }
}

// A second load replaces the nodes instead of adding to them, leaving 2 and not 3, while the
// stored instance stays.
TEST(RegistryInstances, LoadingLayoutKeepsInstances) {
  WasmInstanceRegistry r;
  ASSERT_TRUE(r.store_instance("k", kRecord));
  load_ok(r, dpg1({"a"}, {}));
  load_ok(r, dpg1({"b", "c"}, {}));
  EXPECT_EQ(r.instance_count(), 1u);
  EXPECT_EQ(r.node_count(), 2u);
}

TEST(RegistryInstances, AcceptedShapes) {
  struct Case {
    const char* name;
    const char* json;
    const char* stored;
  };
  const Case cases[] = {
      {"members in any order, unknown ones ignored",
       R"( { "petiole_order":["b","a"], "extra":{"x":[1,2.5e3,-0,true,null,{"y":"z"}]},
            "leaf_values":{"b":["1","2"]}, "instance_id":"i", "instance_type":"T" } )",
       R"({"instance_type":"T","instance_id":"i","leaf_values":{"b":["1","2"]},"petiole_order":["b","a"]})"},
      {"escapes decoded and written back", R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0001","i",{},[]])",
       "{\"instance_type\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\\u0001\",\"instance_id\":\"i\","
       "\"leaf_values\":{},\"petiole_order\":[]}"},
      {"repeated leaf branch keeps the later", R"(["T","i",{"b":["1"],"b":["2"]},[]])",
       R"({"instance_type":"T","instance_id":"i","leaf_values":{"b":["2"]},"petiole_order":[]})"},
  };
  for (const auto& c : cases) {
    WasmInstanceRegistry r;
    auto st = r.store_instance("k", c.json);
    ASSERT_TRUE(st) << c.name << ": " << st.error().full();
    EXPECT_EQ(r.get_instance_by_id("k"), std::string(c.stored)) << c.name;
  }
}

TEST(RegistryInstances, RefusedShapesWithPositions) {
  std::string deep = R"({"instance_type":"T","instance_id":"i","leaf_values":{},"petiole_order":[],"x":)";
  // The outer object is level 1, so the 128th bracket opens level 129. It stands at column 79 +
  // 128 = 207, where the error is reported.
  for (int i = 0; i < 128; ++i) deep += "[";
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  };
  // Columns count from 1: kRecord is 100 characters long, so the x after the space is at 102. A
  // missing member is noticed only at the closing brace, hence column 56 in the first case. The
  // messages and positions are compared exactly, so rewording one breaks this table.
  const Case cases[] = {
      {"missing member", R"({"instance_type":"T","instance_id":"i","leaf_values":{}})",
       "missing field `petiole_order` at line 1 column 56"},
      {"duplicate member", R"({"instance_type":"T","instance_type":"U"})",
       "duplicate field `instance_type` at line 1 column 37"},
      {"missing on a later line", "{\n  \"instance_type\": \"T\"\n}", "missing field `instance_id` at line 3 column 1"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"not a record", "42", "invalid type: number, expected struct InstanceData at line 1 column 1"},
      {"values not strings", R"(["T","i",{"b":[1]},[]])", "invalid type: number, expected a string at line 1 column 16"},
      {"leaf_values not a map", R"(["T","i",[],[]])", "invalid type: sequence, expected a map at line 1 column 10"},
      {"array too short", R"(["T","i"])", "invalid length 2, expected struct InstanceData with 4 elements at line 1 column 9"},
      {"array too long", R"(["T","i",{},[],1])",
       "trailing characters in a struct InstanceData with 4 elements at line 1 column 15"},
      {"text after the record", std::string(kRecord) + " x", "trailing characters at line 1 column 102"},
      {"unterminated", R"({"instance_type":"T)", "EOF while parsing a string at line 1 column 19"},
      {"nesting too deep", deep, "recursion limit exceeded at line 1 column 207"},
      {"lone surrogate", R"(["\ud800","i",{},[]])", "lone leading surrogate in hex escape at line 1 column 8"},
      {"raw control character", "[\"a\x01\",\"i\",{},[]]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"invalid utf-8", "[\"a\xFF\",\"i\",{},[]]", "invalid utf-8 sequence of 1 bytes from index 3 at line 1 column 3"},
  };
  for (const auto& c : cases) {
    WasmInstanceRegistry r;
    // Stores a good record under the same key first, to show that a refused one neither replaces
    // nor removes it.
    ASSERT_TRUE(r.store_instance("k", kRecord));
    auto st = r.store_instance("k", c.json);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().full(), c.error) << c.name;
    EXPECT_EQ(r.get_instance_by_id("k"), std::string(kRecord)) << c.name << ": record must stay";
  }
}

TEST(RegistryInstances, NestingUpTo128IsAccepted) {
  std::string json = R"({"instance_type":"T","instance_id":"i","leaf_values":{},"petiole_order":[],"x":)";
  // With the outer object, 127 brackets make exactly 128 levels, the deepest nesting accepted; one
  // more is refused in the test above.
  for (int i = 0; i < 127; ++i) json += "[";
  for (int i = 0; i < 127; ++i) json += "]";
  json += "}";
  WasmInstanceRegistry r;
  auto st = r.store_instance("k", json);
  EXPECT_TRUE(st) << st.error().full();
}

}  // namespace
}  // namespace graph_core
