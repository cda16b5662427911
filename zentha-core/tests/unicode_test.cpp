#include "zentha/unicode.hpp"

#include <gtest/gtest.h>

namespace zentha::unicode {
namespace {

TEST(Unicode, TrimRemovesEveryWhiteSpaceKind) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x\r\n", "x"},
      {"\u0085\u00a0x\u1680\u2000\u200a", "x"},
      {"\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\u180ex", "\u180ex"},              // nor the Mongolian vowel separator
      {"   ", ""},
      {"", ""},
      {"\xff ", "\xff"},  // invalid bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Unicode, FullCaseMapping) {
  EXPECT_EQ(to_lower("HeLLo ÄÖÜ"), "hello äöü");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // dotted capital I becomes two characters
  EXPECT_EQ(to_upper("\u0149"), "\u02bcN");
  EXPECT_EQ(to_upper("\u0390"), "\u0399\u0308\u0301");
  EXPECT_EQ(to_lower("ΑΣ"), "ας");      // final sigma
  EXPECT_EQ(to_lower("ΑΣ Β"), "ας β");
  EXPECT_EQ(to_lower("ΑΣΑ"), "ασα");
  EXPECT_EQ(to_lower("Σ"), "σ");        // nothing cased before it
  EXPECT_EQ(to_lower("Α'Σ"), "α'ς");    // apostrophe is case-ignorable
  EXPECT_EQ(to_lower("\xff\xfe" "A"), "\xff\xfe" "a");
}

TEST(Unicode, Utf8Checks) {
  EXPECT_TRUE(is_valid_utf8("plain ascii ä €"));
  EXPECT_FALSE(is_valid_utf8("\xc3\x28"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(to_valid_utf8("a\xe2\x82" "b"), "a\uFFFD" "b");  // truncated sequence: one replacement
  EXPECT_EQ(to_valid_utf8("\xff\xfe"), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace zentha::unicode
