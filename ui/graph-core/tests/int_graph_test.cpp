/*
 * Builds small graphs by adding nodes first and edges by index after them, then checks the size
 * and order of the neighbour lists that result.
 */
#include "graph_core/int_graph.hpp"

#include <gtest/gtest.h>

namespace graph_core {
namespace {

IntGraph make(std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  IntGraph g;
  for (std::uint32_t i = 0; i < n; ++i) g.add_node();
  for (auto [a, b] : edges) g.add_edge(a, b);
  return g;
}

TEST(IntGraph, AdjacencyIsSymmetricDeduplicatedAndKeepsFirstSeenOrder) {
  // Node 0 meets 2 before 1, so its list is {2, 1}; the repeated self loop on 3 leaves a single
  // entry.
  IntGraph g = make(4, {{0, 2}, {0, 1}, {2, 0}, {0, 2}, {3, 3}, {3, 3}, {1, 0}});
  EXPECT_EQ(g.neighbours(0), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(g.neighbours(1), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(g.neighbours(2), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(g.neighbours(3), (std::vector<std::uint32_t>{3}));
}

TEST(IntGraph, HubWithManyDuplicateEdgesStaysSmall) {
  IntGraph g;
  const std::uint32_t leaves = 20000;
  g.add_node();
  for (std::uint32_t i = 0; i < leaves; ++i) g.add_node();
  // Makes 60000 add_edge calls for 20000 distinct edges, so the last two rounds must change
  // neither the hub's list size nor its order.
  for (int round = 0; round < 3; ++round)
    for (std::uint32_t i = 1; i <= leaves; ++i) g.add_edge(0, i);
  EXPECT_EQ(g.neighbours(0).size(), leaves);
  EXPECT_EQ(g.neighbours(0).front(), 1u);
  EXPECT_EQ(g.neighbours(0).back(), leaves);
}

}  // namespace
}  // namespace graph_core
