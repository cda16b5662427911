// The case tables shared with the interface's tests of graph_core.wasm
// (tests/cases/registry_cases.json), run against the native build.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graph_core/registry.hpp"
#include "test_bytes.hpp"

namespace graph_core {
namespace {

// Parses the file named by the GRAPH_CORE_CASES macro on first use and keeps it for later calls.
// The table is const, so looking up a section does not create it; a section named here must exist
// in the file.
const nlohmann::json& cases() {
  static const nlohmann::json table = [] {
    std::ifstream in(GRAPH_CORE_CASES);
    return nlohmann::json::parse(in);
  }();
  return table;
}

TEST(SharedCases, Traverse) {
  // Without this check an empty table would let the loop below pass without testing anything.
  ASSERT_FALSE(cases()["traverse"].empty());
  for (const auto& c : cases()["traverse"]) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& e : c["edges"]) edges.emplace_back(e[0].get<std::uint32_t>(), e[1].get<std::uint32_t>());
    test::Bytes bytes = test::dpg1(c["keys"].get<std::vector<std::string>>(), edges);
    // A fresh registry per case keeps nodes and edges of one case out of the next.
    WasmInstanceRegistry r;
    ASSERT_TRUE(r.load_from_layout_binary(bytes.ptr(), bytes.size()));
    EXPECT_EQ(r.traverse_levels(c["start"].get<std::string>(), c["algo"].get<std::string>(), c["maxDepth"].get<std::int64_t>()),
              c["expected"].get<std::string>())
        << c["name"];
  }
}

TEST(SharedCases, InstancesAccepted) {
  for (const auto& c : cases()["instancesAccepted"]) {
    WasmInstanceRegistry r;
    auto st = r.store_instance("k", c["json"].get<std::string>());
    ASSERT_TRUE(st) << c["name"] << ": " << st.error().full();
    EXPECT_EQ(r.get_instance_by_id("k"), c["stored"].get<std::string>()) << c["name"];
  }
}

TEST(SharedCases, InstancesRefused) {
  for (const auto& c : cases()["instancesRefused"]) {
    WasmInstanceRegistry r;
    auto st = r.store_instance("k", c["json"].get<std::string>());
    ASSERT_FALSE(st) << c["name"];
    EXPECT_EQ(st.error().full(), c["error"].get<std::string>()) << c["name"];
    // Nothing was stored beforehand, so a count of 0 shows that a refused text leaves no partial
    // record behind.
    EXPECT_EQ(r.instance_count(), 0u);
  }
}

}  // namespace
}  // namespace graph_core
