/*
 * Checks that an error started by fail() and passed up through wrap() keeps both texts in order,
 * and that a success value reaches the caller unchanged.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

namespace {

crv::Result<int> parse_port(const std::string& text) {
  if (text.empty()) return crv::fail("empty value");
  return std::stoi(text);
}

crv::Result<int> read_setting(const std::string& text) {
  auto port = parse_port(text);
  if (!port) return crv::wrap("invalid PORT", port.error());
  return *port;
}

TEST(Result, ChainKeepsOutermostFirst) {
  auto r = read_setting("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "invalid PORT");
  EXPECT_EQ(r.error().full(), "invalid PORT: empty value");
  // One entry comes from fail(), the other is the context wrap() put in front.
  ASSERT_EQ(r.error().chain.size(), 2u);
}

TEST(Result, ValuePassesThrough) {
  auto r = read_setting("9370");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 9370);
}

}  // namespace
