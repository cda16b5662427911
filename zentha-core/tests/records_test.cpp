/*
 * Checks how record values turn into text and JSON, and that the compact record store gives back
 * exactly what it was given. The record tests start from one sample record and change the fields
 * they care about. JSON is produced twice, by the direct writer and by the library's dump, and
 * both must agree byte for byte. The remaining tests cover the string writer, key normalisation
 * and a parser that refuses repeated keys.
 */
#include "zentha/records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zentha/json.hpp"

namespace zentha {
namespace {

// No text at all and an empty text are different results: null and an empty string give none,
// while an empty byte string gives "". Floats are written without an exponent, so 1e21 becomes a 1
// with 21 zeros. Bytes that form valid UTF-8 are shown as text, others as hex: "\xc3\x28" gives
// "c328". The case with a zero byte passes its length, since the literal would otherwise end
// there.
TEST(LeafValue, DisplayTexts) {
  struct Case {
    LeafValue value;
    std::optional<std::string> text;
  } cases[] = {
      {LeafValue::Int(0), "0"},
      {LeafValue::Int(-42), "-42"},
      {LeafValue::Int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {LeafValue::Float(1.0), "1"},
      {LeafValue::Float(100), "100"},
      {LeafValue::Float(2.5), "2.5"},
      {LeafValue::Float(0.1), "0.1"},
      {LeafValue::Float(1e-7), "0.0000001"},
      {LeafValue::Float(1e21), "1000000000000000000000"},
      {LeafValue::Float(1e300), "1" + std::string(300, '0')},
      {LeafValue::Float(-0.0), "-0"},
      {LeafValue::Float(std::nan("")), "NaN"},
      {LeafValue::Float(std::numeric_limits<double>::infinity()), "inf"},
      {LeafValue::Float(-std::numeric_limits<double>::infinity()), "-inf"},
      {LeafValue::Bool(true), "true"},
      {LeafValue::Bool(false), "false"},
      {LeafValue::Str("hi"), "hi"},
      {LeafValue::Str(""), std::nullopt},
      {LeafValue::ByteString(""), ""},
      {LeafValue::ByteString("ok"), "ok"},
      {LeafValue::ByteString(std::string("\xff\x00", 2)), "ff00"},
      {LeafValue::ByteString("\xc3\x28"), "c328"},
      {LeafValue::Null(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_display_string(), c.text) << c.value.code();
  // The smallest positive double is written as "0." (2 characters), 323 zeros and one digit.
  EXPECT_EQ(format_float(5e-324).size(), 2u + 323u + 1u);
}

// Times are microseconds since 1970. A negative time has a text only when it is a whole second:
// -1000000 works, -1500 gives an empty text. Years above 9999 carry a plus sign, and years before
// 0 a minus sign.
TEST(Timestamp, Texts) {
  struct Case {
    std::int64_t micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1714552200250000, "2024-05-01T08:30:00.250000Z"},
      {-1000000, "1969-12-31T23:59:59.000000Z"},
      {-1500, ""},  // negative and not a whole second
      {253402300799999999, "9999-12-31T23:59:59.999999Z"},
      {253402300800000000, "+10000-01-01T00:00:00.000000Z"},
      {-62135596800000000, "0001-01-01T00:00:00.000000Z"},
      {-62167219200000000, "0000-01-01T00:00:00.000000Z"},
      {-62198755200000000, "-0001-01-01T00:00:00.000000Z"},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min() / 1000000 * 1000000, ""},
  };
  // The lowest 64-bit value is cut to a whole second in the table, so that its empty text comes
  // from being too far back and not from the rule on fractions.
  for (const auto& c : cases) EXPECT_EQ(format_micros_to_timestamp(c.micros), c.text) << c.micros;
}

// The first leaf has an empty branch and values that need escaping; the second has a branch and
// one plain value. Tests that alter the record work on their own copy.
ProcessedInstance sample() {
  ProcessedInstance p;
  p.instance_type = "Person";
  p.instance_id = "17";
  p.leaf_values = {{"name", {"", {"Ann \"A\"", "line\nbreak"}}}, {"employer", {"company", {"C1"}}}};
  p.petiole_order = {"name", "employer"};
  p.version = 3;
  return p;
}

// Leaves are written in the order they were inserted: "name" precedes "employer", which sorting
// would reverse. Unset texts appear as null, but created_at_ms is left out entirely.
TEST(ProcessedInstance, JsonWithoutTimestamp) {
  const ProcessedInstance p = sample();
  const std::string expected =
      R"({"instanceType":"Person","instanceId":"17","leafValues":{"name":{"ofBranch":"","values":["Ann \"A\"","line\nbreak"]},)"
      R"("employer":{"ofBranch":"company","values":["C1"]}},"petioleOrder":["name","employer"],"idOfBranch":null,)"
      R"("version":3,"created_by_staff_id":null,"edited_by_staff_id":null,"timestamp":null,"createdAt":null})";
  EXPECT_EQ(p.to_json_string(), expected);
  EXPECT_EQ(p.to_json().dump(), expected);
}

TEST(ProcessedInstance, JsonWithTimestamp) {
  ProcessedInstance p = sample();
  p.leaf_values.clear();
  p.petiole_order.clear();
  // -1500000 is negative and not a whole second, so the text is empty. It is still set, and must
  // be written as "" and not as null.
  p.timestamp = format_micros_to_timestamp(-1500000);
  p.created_at = p.timestamp;
  p.created_at_ms = -1500000 / 1000;
  const std::string expected =
      R"({"instanceType":"Person","instanceId":"17","leafValues":{},"petioleOrder":[],"idOfBranch":null,)"
      R"("version":3,"created_by_staff_id":null,"edited_by_staff_id":null,"timestamp":"",)"
      R"("createdAt":"","created_at_ms":-1500})";
  EXPECT_EQ(p.to_json_string(), expected);
  EXPECT_EQ(p.to_json().dump(), expected);
}

TEST(ProcessedInstance, JsonEscapesLikeTheLibrary) {
  ProcessedInstance p = sample();
  p.instance_id = "a\x01\x1f\t\\/é€😀";
  EXPECT_EQ(p.to_json_string(), p.to_json().dump());
}

// The compact store keeps each text's length in front of it (one byte below
// 255, else nine) and a leaf's single value in place: texts of every length
// class and leaves of every list size must come back unchanged, in records
// with and without the rarely set texts.
TEST(InstanceStore, KeepsEveryRecordAsGiven) {
  const std::string long_text(70000, 'x');
  const std::string texts[] = {"", "a", std::string(254, 'b'), std::string(255, 'c'), std::string(256, 'd'), long_text};
  std::vector<ProcessedInstance> list;
  for (const std::string& t : texts) {
    ProcessedInstance p = sample();
    // An empty id is replaced by "0", so the empty text is exercised in the leaves and optional
    // fields only.
    p.instance_id = t.empty() ? "0" : t;
    p.leaf_values = {{"none", {"b0", {}}}, {"one", {t, {t}}}, {t, {"b2", {t, "", t + "!"}}}};
    // "absent" has no leaf: the order may name petioles the record does not hold, and they must
    // survive storage.
    p.petiole_order = {t, "one", "absent"};
    list.push_back(p);
    // The same record is stored again with a new id and the optional texts set, so plain records
    // sit at even positions and full ones at odd positions. For the first text these fields are
    // set but empty, which must not come back as unset.
    p.instance_id += "-x";
    p.timestamp = t;
    p.created_at = t;
    p.created_at_ms = -7;
    p.id_of_branch = t;
    p.created_by_staff_id = "";
    list.push_back(p);
  }
  ProcessedInstance bare = sample();
  bare.leaf_values.clear();
  bare.petiole_order.clear();
  bare.created_at = "later";
  list.push_back(bare);

  const InstanceStore store = InstanceStore::from_owned(list);
  ASSERT_EQ(store.records.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const InstanceRecord& r = store.records[i];
    EXPECT_EQ(r.to_owned(), list[i]) << i;
    std::string json;
    r.append_json(json);
    EXPECT_EQ(json, list[i].to_json_string()) << i;
    EXPECT_EQ(r.key(), list[i].key());
  }
  // Each text adds two records, the plain one first, so index 10 is the plain record of the sixth
  // text, the 70000-byte one.
  const InstanceRecord& r = store.records[2 * 5];
  ASSERT_EQ(r.leaf_values().size(), 3u);
  EXPECT_TRUE(r.leaf("none")->values().empty());
  EXPECT_EQ(r.leaf("one")->values().size(), 1u);
  EXPECT_EQ(r.leaf("one")->values()[0], long_text);
  EXPECT_EQ(r.leaf(long_text)->values()[2], long_text + "!");
  EXPECT_EQ(r.leaf("absent"), nullptr);
}

// The writer copies eight bytes at a time until one needs care: put every
// kind of such byte at every offset around those words.
TEST(JsonOut, EscapesAtEveryOffsetLikeTheLibrary) {
  const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\n", "\x7f", "/", "é", "€", "😀", "\x20"};
  for (const auto& special : specials) {
    for (std::size_t pos = 0; pos <= 17; ++pos) {
      // The special text stands at offset 0 to 17, which covers each position in two words and the
      // start of a third, and once more at the very end, where fewer than eight bytes are left.
      const std::string text = std::string(pos, 'a') + special + std::string(19 - pos, 'b') + special;
      std::string out;
      json_out::append_string(out, text);
      EXPECT_EQ(out, Json(text).dump()) << "special " << special << " at " << pos;
    }
  }
  std::string empty;
  // A default string_view has a null data pointer as well as length 0; the writer must still
  // produce the two quotes.
  json_out::append_string(empty, std::string_view());
  EXPECT_EQ(empty, "\"\"");
}

// A cut-off sequence such as "\xe2\x82" gives one replacement, but "\xc0\xaf" gives two, because
// neither byte can begin a valid sequence. The prefixes of eight plain bytes put the bad byte at
// the start of the second word.
TEST(JsonOut, InvalidUtf8BecomesOneReplacementPerSequence) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"abcdefgh\xff", "\"abcdefgh\xEF\xBF\xBD\""},
      {"\xe2\x82", "\"\xEF\xBF\xBD\""},
      {"12345678\xe2\x82x\xc3", "\"12345678\xEF\xBF\xBDx\xEF\xBF\xBD\""},
      {"\xc0\xafok", "\"\xEF\xBF\xBD\xEF\xBF\xBDok\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json_out::append_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonOut, ReservedAnswerKeepsWhatIsWritten) {
  std::string out = "{\"instances\":";
  json_out::reserve_answer(out, std::size_t{16} << 20);
  EXPECT_GE(out.capacity(), std::size_t{16} << 20);
  EXPECT_EQ(out, "{\"instances\":");
  for (int i = 0; i < 100000; ++i) json_out::append_string(out, "value");
  // The prefix has 13 bytes and each quoted "value" has 7, 700013 in total, which stays within the
  // 16 MiB reserved.
  EXPECT_EQ(out.size(), 13u + 100000u * 7u);
}

// Only ASCII letters and digits survive, so "Ärger" loses its first letter. The instance key is a
// plain join with a dash, and dashes inside the type are not escaped.
TEST(NormalizeKey, KeepsAsciiAlnumLowered) {
  EXPECT_EQ(normalize_key("hasBranch_ID-2"), "hasbranchid2");
  EXPECT_EQ(normalize_key("Ärger"), "rger");
  EXPECT_EQ(normalize_key(""), "");
  EXPECT_EQ(normalize_key(" _-!"), "");
  EXPECT_EQ(instance_key("A-B", "C"), "A-B-C");
}

// A key counts as repeated only within its own object: "a" may occur again one level down. Text
// after the value and empty input are refused too, and keys keep their written order, "z" before
// "a".
TEST(Json, RepeatedKeysAreRefused) {
  EXPECT_TRUE(parse_json(R"({"a":1,"b":{"a":2}})"));
  auto dup = parse_json(R"({"a":1,"b":{"c":2,"c":3}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().full(), "duplicate key \"c\"");
  EXPECT_FALSE(parse_json("[1] x"));
  EXPECT_FALSE(parse_json(""));
  auto kept = parse_json(R"( {"z":1,"a":[{"q":null}],"m":true} )");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), R"({"z":1,"a":[{"q":null}],"m":true})");
}

}  // namespace
}  // namespace zentha
