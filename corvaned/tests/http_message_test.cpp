// The header map: fields pushed in arrival order and then grouped come out
// in the same order as fields appended one by one, whatever their mix.
#include "corvaned/http_message.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using corvaned::http::Headers;

std::vector<std::pair<std::string, std::string>> listed(const Headers& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : h) out.emplace_back(e.name, e.value);
  return out;
}

TEST(HeaderMap, GroupingMatchesAppendingFieldByField) {
  std::mt19937 random(35);
  // Few names (many repeats, the small in-place check) up to many names (the counting sort).
  for (int names : {1, 2, 3, 5, 12, 40, 400}) {
    for (int fields : {1, 2, 3, 8, 16, 17, 60, 1000}) {
      Headers appended;
      Headers pushed;
      for (int i = 0; i < fields; ++i) {
        const int which = static_cast<int>(random() % static_cast<unsigned>(names));
        // Mixed case: the map lower-cases names either way.
        std::string name = (i % 2 ? "X-Name-" : "x-name-") + std::to_string(which);
        std::string value = std::to_string(i);
        appended.append(name, value);
        pushed.push(name, value);
      }
      pushed.group();
      ASSERT_EQ(listed(pushed), listed(appended)) << names << " names, " << fields << " fields";
    }
  }
}

TEST(HeaderMap, GroupedOrderOfAKnownMix) {
  Headers h;
  for (auto [name, value] : {std::pair{"A", "1"}, {"b", "2"}, {"a", "3"}, {"C", "4"}, {"B", "5"}, {"a", "6"}}) {
    h.push(name, value);
  }
  h.group();
  const std::vector<std::pair<std::string, std::string>> expected{{"a", "1"}, {"a", "3"}, {"a", "6"},
                                                                  {"b", "2"}, {"b", "5"}, {"c", "4"}};
  EXPECT_EQ(listed(h), expected);
  EXPECT_EQ(h.count("A"), 3u);
  EXPECT_EQ(*h.first("c"), "4");
}

}  // namespace
