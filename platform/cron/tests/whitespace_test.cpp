/*
 * Checks that trimming and splitting recognise Unicode white space in UTF-8 text while leaving
 * incomplete byte sequences untouched.
 */
#include "cron/whitespace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(cron::trim_white_space(" \t\r\n* *\v\f "), "* *");
  EXPECT_EQ(cron::trim_white_space("\u00a0\u2003x y\u3000\u2029"), "x y");
  EXPECT_EQ(cron::trim_white_space(" \u00a0 "), "");
  EXPECT_EQ(cron::trim_white_space(""), "");
  // U+200B (zero width space) is not white space; a stray byte is kept
  EXPECT_EQ(cron::trim_white_space("\u200bx"), "\u200bx");
  EXPECT_EQ(cron::trim_white_space(" \xc2 "), "\xc2");
}

TEST(WhiteSpace, SplitsAtRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(cron::split_white_space("  0 \t */5\u00a0\u00a0*  "), (V{"0", "*/5", "*"}));
  EXPECT_EQ(cron::split_white_space(""), V{});
  EXPECT_EQ(cron::split_white_space("\u2028"), V{});
  // E2 80 starts the encoding of U+2028 (E2 80 A8), but a plain space follows, so both bytes stay
  // with "a" and the space still splits.
  EXPECT_EQ(cron::split_white_space("a\xe2\x80 b"), (V{"a\xe2\x80", "b"}));
}

}  // namespace
