/*
 * Checks how leaf values become edges between instances. A leaf's branch is trimmed and looked up
 * in the ontology to get a type, that type and each trimmed value form the key of a target, and an
 * edge arises when an instance with that key is in the graph. Edges show up in the lists of both
 * ends. The tests read them through string keys, through the integer view, and through the
 * callback that reports each reference while the graph is built.
 */
#include "zentha/graph.hpp"

#include <gtest/gtest.h>

namespace zentha {
namespace {

// Makes an instance at version 1 whose leaf order is that of the given table. The names must be
// copied before the table is moved into the instance.
ProcessedInstance inst(std::string type, std::string id, LeafTable leaves = {}) {
  ProcessedInstance p;
  p.instance_type = std::move(type);
  p.instance_id = std::move(id);
  for (const auto& [name, meta] : leaves) p.petiole_order.push_back(name);
  p.leaf_values = std::move(leaves);
  p.version = 1;
  return p;
}

OntologyIndex ontology() {
  OntologyIndex o;
  o.type_by_norm_key.insert_or_assign("person", "Person");
  o.type_by_norm_key.insert_or_assign("company", "Company");
  return o;
}

// Gives an empty list for a key without adjacency, so tests that care about that difference ask
// adjacency directly.
std::vector<std::string> neighbour_keys(const ZenthaGraph& g, std::string_view key) {
  std::vector<std::string> out;
  auto adj = g.adjacency(key);
  if (!adj) return out;
  for (std::uint32_t i : *adj) out.emplace_back(g.int_graph().name(i));
  return out;
}

TEST(ZenthaGraph, EdgeRule) {
  std::vector<ProcessedInstance> list;
  list.push_back(inst("Person", "1",
                      {{"employer", {" Company ", {" c1 ", "c1", "missing", "  "}}},
                       {"self", {"person", {"1"}}},
                       {"blank", {"   ", {"c1"}}},
                       {"unmapped", {"vendor", {"c1"}}}}));
  list.push_back(inst("Company", "c1"));
  list.push_back(inst("company", "c1", {{"x", {"", {"1"}}}}));
  list.push_back(inst("Person", "2", {{"boss", {"person", {"1"}}}}));
  ZenthaGraph g = ZenthaGraph::from_instances(std::move(list), ontology());

  // Type names are compared with case, so "Company" c1 and "company" c1 are two instances and not
  // duplicates.
  EXPECT_EQ(g.instances().size(), 4u);
  // padded value trimmed, repeated value kept, unknown and blank values ignored,
  // self reference twice; the type part comes from the ontology (case-sensitive)
  EXPECT_EQ(neighbour_keys(g, "Person-1"),
            (std::vector<std::string>{"Company-c1", "Company-c1", "Person-1", "Person-1", "Person-2"}));
  // Both kept employer values of Person-1 lead here, so the reverse side lists it twice as well.
  EXPECT_EQ(neighbour_keys(g, "Company-c1"), (std::vector<std::string>{"Person-1", "Person-1"}));
  EXPECT_EQ(neighbour_keys(g, "Person-2"), (std::vector<std::string>{"Person-1"}));
  // This instance exists, but its one leaf has an empty branch and nothing refers to it; it gets
  // the same answer as a key that is not in the graph.
  EXPECT_FALSE(g.adjacency("company-c1"));
  EXPECT_FALSE(g.adjacency("nope"));

  const IntGraph& ig = g.int_graph();
  ASSERT_EQ(ig.size(), 4u);
  // Names and indices must map back to each other, and both views must list the same neighbours in
  // the same order.
  for (std::uint32_t i = 0; i < ig.size(); ++i) {
    EXPECT_EQ(ig.index_of(ig.name(i)), i);
    std::vector<std::string> by_index;
    for (std::uint32_t n : ig.neighbours(i)) by_index.emplace_back(ig.name(n));
    EXPECT_EQ(by_index, neighbour_keys(g, ig.name(i)));
  }
  EXPECT_FALSE(ig.index_of("person-1"));
}

TEST(ZenthaGraph, LastDuplicateWins) {
  std::vector<ProcessedInstance> list;
  list.push_back(inst("T", "1", {{"a", {"", {"first"}}}}));
  list.push_back(inst("T", "1", {{"a", {"", {"second"}}}}));
  ZenthaGraph g = ZenthaGraph::from_instances(std::move(list), ontology());
  // Both instances have the key T-1, so the later one replaces the earlier instead of being merged
  // with it.
  ASSERT_EQ(g.instances().size(), 1u);
  EXPECT_EQ(g.get("T-1")->leaf_values()[0].values()[0], "second");
  EXPECT_EQ(g.get("t-1"), nullptr);
}

TEST(ZenthaGraph, EmptyAndNoOntology) {
  ZenthaGraph empty = ZenthaGraph::from_instances({}, ontology());
  EXPECT_EQ(empty.int_graph().size(), 0u);
  std::vector<ProcessedInstance> list;
  list.push_back(inst("Person", "1", {{"boss", {"person", {"1"}}}}));
  ZenthaGraph g = ZenthaGraph::from_instances(std::move(list), OntologyIndex{});
  // Without the ontology "person" leads to no type, so the reference is dropped although its
  // target exists.
  EXPECT_FALSE(g.adjacency("Person-1"));
  // The integer view stays valid when the graph moves.
  ZenthaGraph moved = std::move(g);
  EXPECT_EQ(moved.int_graph().index_of("Person-1"), 0u);
}

// Enough instances for the references to be looked up in several ranges:
// they still come out, and reach the sink, in node order.
TEST(ZenthaGraph, ManyInstancesKeepReferenceOrder) {
  constexpr int n = 20000;
  std::vector<ProcessedInstance> list;
  for (int i = 0; i < n; ++i) {
    LeafTable leaves;
    if (i % 3 != 2) {
      const char* branch = i % 2 ? " Person " : "person";
      // Three values give two edges, because no instance is called "nobody". The branch is padded
      // for odd i, so trimming is exercised here too.
      leaves.push_back({"knows", {branch, {std::to_string((i * 37) % n), "nobody", std::to_string(i / 2)}}});
    }
    leaves.push_back({"note", {"", {"1"}}});
    list.push_back(inst("Person", std::to_string(i), std::move(leaves)));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
  for (int i = 0; i < n; ++i) {
    // Must skip the same instances as the loop above. The pairs use i itself as node index, since
    // nodes are numbered in list order.
    if (i % 3 == 2) continue;
    want.emplace_back(i, (i * 37) % n);
    want.emplace_back(i, i / 2);
  }
  InstanceStore store = InstanceStore::from_owned(list);
  const OntologyIndex o = ontology();
  BranchResolver resolver(o);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  ZenthaGraph g = ZenthaGraph::from_store(std::move(store), resolver,
                                          [&](std::uint32_t from, std::uint32_t to, const LeafRecord& leaf) {
                                            EXPECT_EQ(leaf.petiole(), "knows");
                                            got.emplace_back(from, to);
                                          });
  EXPECT_EQ(got, want);
  std::vector<std::vector<std::uint32_t>> adj(n);
  for (const auto& [from, to] : want) {
    // An edge is entered at both ends, so a self reference counts twice. Node 0 refers to itself
    // through both values and starts with four entries of 0.
    adj[from].push_back(to);
    adj[to].push_back(from);
  }
  const IntGraph& ig = g.int_graph();
  ASSERT_EQ(ig.size(), static_cast<std::size_t>(n));
  for (std::uint32_t i = 0; i < ig.size(); ++i) {
    const auto list_i = ig.neighbours(i);
    ASSERT_EQ(std::vector<std::uint32_t>(list_i.begin(), list_i.end()), adj[i]) << i;
  }
}

}  // namespace
}  // namespace zentha
