/*
 * Pins the exact output of the text and JSON helpers, error messages included. Each test feeds
 * literal input to one group of functions and compares the whole result, so a change of wording in
 * an error fails here. No files or shared state are involved.
 */
#include <gtest/gtest.h>

#include "desktop/json.hpp"
#include "desktop/text.hpp"

namespace crv::desktop {
namespace {

// Below one second the unit is ms. Above it the fraction loses trailing zeros but keeps inner
// ones: 1500 gives 1.5s and 1005 gives 1.005s.
TEST(Text, DurationShortForm) {
  using std::chrono::milliseconds;
  EXPECT_EQ(format_duration(milliseconds(30000)), "30s");
  EXPECT_EQ(format_duration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(format_duration(milliseconds(250)), "250ms");
  EXPECT_EQ(format_duration(milliseconds(1005)), "1.005s");
}

TEST(Text, PortNumbers) {
  // 65535 is the largest value that fits and 65536 would wrap to 0. A leading plus is allowed but
  // needs a digit after it. The value is compared only on success, so nothing is fixed about the
  // output after a refusal.
  struct Case {
    const char* text;
    bool ok;
    unsigned short value;
  } cases[] = {{"8001", true, 8001}, {"+8002", true, 8002}, {"0", true, 0},     {"65535", true, 65535},
               {"65536", false, 0},  {"70000", false, 0},   {"-1", false, 0},   {"12abc", false, 0},
               {"", false, 0},       {"+", false, 0},       {"abc", false, 0},  {"1 2", false, 0}};
  for (const auto& c : cases) {
    unsigned short v = 0;
    EXPECT_EQ(parse_u16(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Text, LinesAndQuotedLists) {
  // Four line feeds give four lines: the last one ends "c" and starts no empty fifth line. The
  // carriage return goes with its line feed.
  auto lines = split_lines("a\r\nb\n\nc\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(debug_list({"load", "-w", "/a \"b\"\\c\n"}), R"(["load", "-w", "/a \"b\"\\c\n"])");
}

TEST(Json, RepeatedKeysAreReportedUnderTheirTopLevelKey) {
  // The repeated x lies inside a and is filed there, while b is filed under itself. The two k keys
  // belong to different objects and do not count.
  auto p = parse_json(R"({"a": {"x": 1, "x": 2}, "b": 1, "b": 2, "c": [{"k": 1}, {"k": 2}]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->duplicate_under.at("a"), "duplicate field `x`");
  EXPECT_EQ(p->duplicate_under.at("b"), "duplicate field `b`");
  EXPECT_EQ(p->duplicate_under.count("c"), 0u);
  EXPECT_EQ(*p->first_duplicate, "duplicate field `x`");
}

TEST(Json, RecordsAsObjectOrArray) {
  // The flag marks a required field. Results follow this order and not the input's, so index 0 is
  // bind although port comes first in the object. Unknown keys are ignored and a null note reads
  // as absent.
  static constexpr FieldSpec kFields[] = {{"bind", true}, {"port", true}, {"note", false}};
  auto as_obj = parse_json(R"({"port": 1, "bind": "b", "extra": 0, "note": null})");
  auto f = record_fields(as_obj->value, "struct T", kFields);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[2], nullptr);
  EXPECT_EQ(*read_string((*f)[0]), "b");

  auto as_arr = parse_json(R"(["b", 2, null])");
  ASSERT_TRUE(record_fields(as_arr->value, "struct T", kFields));
  // In array form even the optional note needs its place, so two elements are too few.
  auto short_arr = parse_json(R"(["b", 2])");
  EXPECT_EQ(record_fields(short_arr->value, "struct T", kFields).error().full(),
            "invalid length 2, expected struct T with 3 elements");
  auto missing = parse_json(R"({"bind": "b"})");
  EXPECT_EQ(record_fields(missing->value, "struct T", kFields).error().full(), "missing field `port`");
  EXPECT_EQ(record_fields(Json("x"), "struct T", kFields).error().full(),
            "invalid type: string \"x\", expected struct T");
}

TEST(Json, ScalarReaders) {
  // The cast allows the address of a temporary to be taken. It lives until the end of the
  // statement, so the error must be read within it.
  EXPECT_EQ(read_u16(&static_cast<const Json&>(Json(70000))).error().full(),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read_u16(&static_cast<const Json&>(Json(-1))).error().full(), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(read_u16(&static_cast<const Json&>(Json(1.5))).error().full(),
            "invalid type: floating point `1.5`, expected u16");
  Json null;
  EXPECT_EQ(read_string(&null).error().full(), "invalid type: null, expected a string");
}

TEST(Json, PrettyTextHasNoFinalLineFeedAndReplacesBadUtf8) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = std::string("x\xff");
  // Keys keep the order of insertion, b before a, and the stray byte becomes U+FFFD, written EF BF
  // BD.
  EXPECT_EQ(to_pretty(j), "{\n  \"b\": 1,\n  \"a\": \"x\xEF\xBF\xBD\"\n}");
  // C3 opens a two-byte sequence that "(" cannot complete; only C3 is replaced and "(" survives.
  EXPECT_EQ(lossy_utf8("a\xC3(b"), "a\xEF\xBF\xBD(b");
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace crv::desktop
