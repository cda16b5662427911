// The fold of fragment rows into instances, on in-memory batches.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "batch_util.hpp"
#include "zentha/scan.hpp"

namespace zentha::scan {
namespace {
using columnar::Array;
using columnar::RecordBatch;
using columnar::TypeId;
using testing::BatchBuilder;
using testing::int_array;
using testing::text_array;
using testing::timestamp_array;
using testing::union_array;
using testing::UnionCell;
using Opt = std::optional<std::string>;
using OptI = std::optional<std::int64_t>;

TEST(DecodeFlatValue, Codes) {
  // An empty display means the decoded value has no display text. Code 0 takes a whole decimal
  // number within the int64 range, so 9223372036854775808, one past the maximum, gives nothing.
  // Under code 2 any text in the table other than a form of "true" reads as false, even the empty
  // one.
  struct Case {
    std::optional<std::int8_t> code;
    Opt text;
    Opt display;
  } cases[] = {
      {0, "42", "42"},
      {0, "+7", "7"},
      {0, "-9223372036854775808", "-9223372036854775808"},
      {0, "9223372036854775808", std::nullopt},
      {0, "12a", std::nullopt},
      {0, " 1", std::nullopt},
      {0, "", std::nullopt},
      {0, "-", std::nullopt},
      {1, "-2.5", "-2.5"},
      {1, ".5", "0.5"},
      {1, "5.", "5"},
      {1, "3e8", "300000000"},
      {1, "1E-7", "0.0000001"},
      {1, "+Infinity", "inf"},
      {1, "-inf", "-inf"},
      {1, "nAn", "NaN"},
      {1, "1e999", "inf"},
      {1, "0x10", std::nullopt},
      {1, ".", std::nullopt},
      {1, "1e", std::nullopt},
      {1, " 1", std::nullopt},
      {2, "TRUE", "true"},
      {2, "yes", "false"},
      {2, "", "false"},
      {3, "", std::nullopt},
      {3, "text", "text"},
      {4, "aGk=", "hi"},
      {4, "aGk", std::nullopt},     // padding missing
      {4, "aGl=", std::nullopt},    // stray bits in the last character
      {4, "", ""},                  // empty bytes are a value
      {4, "/w==", "ff"},
      {4, "a===", std::nullopt},
      {4, "aG=k", std::nullopt},
      {5, "ignored", std::nullopt},
      {7, "x", "x"},
      {-1, "x", "x"},
      {std::nullopt, "x", std::nullopt},  // a null code is code 5
      {3, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the case table, which outlives the call. A null text is passed on as
    // null, which differs from an empty text: under code 4 the empty text decodes to an empty
    // value.
    auto v = decode_flat_value(c.code, c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    // A null code is printed as 99 in the failure message, a number no case uses.
    EXPECT_EQ(v.to_display_string(), c.display) << int(c.code.value_or(99)) << " " << c.text.value_or("<null>");
  }
}

TEST(DecodeUnionValue, DenseAndSparse) {
  std::vector<UnionCell> cells = {
      {0, 5, {}, {}, {}},          {1, {}, 2.5, {}, {}},  {2, {}, {}, true, {}},
      {3, {}, {}, {}, "s"},         {4, {}, {}, {}, "\xff"}, {1, {}, {}, {}, {}},  // null child entry
      {3, {}, {}, {}, ""},  // empty text: no display text
  };
  // One expectation per cell, in order. The last two are empty for different reasons: the sixth
  // cell names the Float64 child but holds no number, and the seventh holds an empty text.
  const Opt want[] = {"5", "2.5", "true", "s", "ff", std::nullopt, std::nullopt};
  // Both layouts must decode alike, although the sparse one finds the child entry at the row
  // itself and the dense one goes through union_offsets.
  for (bool sparse : {false, true}) {
    auto col = union_array(cells, sparse);
    for (std::size_t i = 0; i < cells.size(); ++i)
      EXPECT_EQ(decode_union_value(col, static_cast<std::int64_t>(i)).to_display_string(), want[i])
          << sparse << " " << i;
  }
  // a child of another type than the id calls for gives no value
  auto col = union_array({{3, {}, {}, {}, "s"}});
  // Changes the type of the child array alone; the field in the union's own type still says
  // LargeUtf8. Code 5 is the code of a missing value.
  col.children[3].type.id = TypeId::Utf8;
  EXPECT_EQ(decode_union_value(col, 0).code(), 5u);
}

// One fragment row in readable form. An empty optional becomes a null cell in its column, ts
// counts microseconds, and code with text make up the value as decode_flat_value takes it.
struct Row {
  Opt key, id;
  OptI version;
  OptI ts;
  Opt petiole, branch;
  OptI code;
  Opt text;
};

// Turns rows into columns for the layout that keeps a value as a type code and a text in two
// columns. Tests that need other column types or a union column build their batch by hand.
RecordBatch layout_a(const std::vector<Row>& rows) {
  std::vector<Opt> key, id, petiole, branch, text;
  std::vector<OptI> version, ts, code;
  for (const auto& r : rows) {
    // Every list gets one entry per row, null or not, which keeps the eight columns equally long.
    key.push_back(r.key), id.push_back(r.id), petiole.push_back(r.petiole), branch.push_back(r.branch);
    text.push_back(r.text), version.push_back(r.version), ts.push_back(r.ts), code.push_back(r.code);
  }
  return BatchBuilder()
      .add("object_key", text_array(key))
      .add("instance_id", text_array(id))
      .add("version", int_array(TypeId::Int64, version))
      .add("timestamp", timestamp_array(ts))
      .add("petiole_slot", text_array(petiole))
      .add("of_branch", text_array(branch))
      .add("value_type", int_array(TypeId::Int8, code))
      .add("value_str", text_array(text))
      .build();
}

// Runs the whole path from batches to instances. Each batch is folded into a table of its own, the
// tables are merged in batch order, and the instances are built from the merged table, so rules
// that span batches are tested through the merge and not through ingest.
std::vector<ProcessedInstance> fold(const std::vector<RecordBatch>& batches, const OntologyIndex& o = {},
                                    const ScanFilter& f = {}) {
  std::vector<FoldTable> tables(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) ingest_batch_filtered(batches[i], tables[i], o, f);
  FoldTable merged;
  // The order of this loop decides the outcome: at equal versions the earlier table's values,
  // branch and timestamp come first.
  for (auto& t : tables) merge_tables(merged, std::move(t));
  return build_result(std::move(merged), o);
}

// The key is the type and the id joined by a dash, as in "t-1". The pointer refers into the list,
// so the list must outlive it; null means no such instance.
const ProcessedInstance* find(const std::vector<ProcessedInstance>& list, std::string_view key) {
  for (const auto& p : list)
    if (p.key() == key) return &p;
  return nullptr;
}

// A missing instance or leaf yields a marker text instead of a null access, so the comparison
// fails with a readable message.
std::vector<std::string> values(const ProcessedInstance* p, std::string_view leaf) {
  if (!p) return {"<no instance>"};
  const ProcessedLeafMeta* m = p->leaf(leaf);
  return m ? m->values : std::vector<std::string>{"<no leaf>"};
}

TEST(Fold, VersionRules) {
  auto result = fold({layout_a({
      {"t", "1", 2, 100, "a", "b1", 3, "x"},
      {"t", "1", 1, 50, "a", "", 3, "old"},    // lower version: ignored
      {"t", "1", 2, 200, "a", "b2", 3, "y"},   // equal: appended, branch and timestamp stay
      {"t", "1", 2, 200, "a", "b2", 3, "x"},   // duplicate value: once
      {"t", "2", 2, {}, "a", {}, 3, "v"},
      {"t", "2", 3, 300, "a", {}, 5, {}},      // higher version with a null value: resets
      {"t", "3", {}, {}, "p", {}, 3, "one"},   // no version: 1
      {{}, "4", 1, {}, "p", {}, 3, "skip"},    // no object key
      {"t", "", 1, {}, "p", {}, 3, "skip"},    // empty id
      {"t", "5", 1, -1500, {}, {}, 3, "nameless"},  // null petiole: the empty name
  })});
  // Ids 1, 2, 3 and 5 remain. The row without an object key and the row with an empty id create no
  // instance.
  ASSERT_EQ(result.size(), 4u);
  const auto* one = find(result, "t-1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->version, 2);
  EXPECT_EQ(values(one, "a"), (std::vector<std::string>{"x", "y"}));
  // The branch comes from the first row kept at version 2; the later rows with "b2" add a value
  // but leave it alone.
  EXPECT_EQ(one->leaf("a")->of_branch, "b1");
  EXPECT_EQ(one->timestamp, "1970-01-01T00:00:00.000100Z");
  EXPECT_EQ(one->created_at, one->timestamp);
  // 100 µs is less than one millisecond, so the integer division gives 0, which is still a present
  // value.
  EXPECT_EQ(one->created_at_ms, 0);

  const auto* two = find(result, "t-2");
  EXPECT_EQ(two->version, 3);
  // The version 3 row has code 5 and so no value, yet it clears the leaf "a" gathered at version 2
  // and leaves the instance without leaves.
  EXPECT_TRUE(two->leaf_values.empty());
  EXPECT_TRUE(two->petiole_order.empty());
  EXPECT_EQ(two->created_at_ms, 0);

  EXPECT_EQ(find(result, "t-3")->version, 1);
  // The row had no timestamp, so both forms are absent, unlike the 0 that a small timestamp gives.
  EXPECT_FALSE(find(result, "t-3")->timestamp);
  EXPECT_FALSE(find(result, "t-3")->created_at_ms);
  EXPECT_EQ(values(find(result, "t-5"), ""), (std::vector<std::string>{"nameless"}));
  // A time before 1970 has an empty text but still a millisecond count: -1500 µs becomes -1, cut
  // toward zero, where rounding down would give -2.
  EXPECT_EQ(find(result, "t-5")->timestamp, "");
  EXPECT_EQ(find(result, "t-5")->created_at_ms, -1);
}

TEST(Fold, WideInstancesAcrossBatches) {
  // Instances with many leaves and leaves with many values, split over
  // batches, with repeats and a version reset in the middle: the result must
  // be what folding row by row in order gives (first-seen order, no repeats).
  std::vector<std::vector<Row>> batches(3);
  std::map<std::string, std::vector<std::string>> want;  // "t-1/leaf" -> values
  std::vector<std::string> leaf_order;
  for (int b = 0; b < 3; ++b) {
    for (int l = 0; l < 40; ++l) {
      for (int v = 0; v < 40; ++v) {
        // Leaves out about a third of the combinations, a different third in each batch, so leaves
        // and values are first seen at different points across the batches.
        if ((l + v + b) % 3 == 0) continue;
        std::string leaf = "p", value = "v";
        // 7 and 40 share no factor, so the 40 leaves get 40 distinct names in a scattered order:
        // p0, p7, p14. Sorting by name would therefore not match first-seen order.
        leaf += std::to_string((l * 7) % 40);
        // Values are distinct within a leaf of one batch but recur across batches. In leaf p0, v =
        // 1 in batch 0 and v = 10 in batch 1 both give v11, which must be kept once.
        value += std::to_string((v * 11 + b) % 50);
        batches[static_cast<std::size_t>(b)].push_back({"t", "1", 1, {}, leaf, "x", 3, value});
        // The second instance rises to version 2 in the last batch, so what the first two batches
        // gathered for it must vanish in the merge.
        batches[static_cast<std::size_t>(b)].push_back({"t", "2", b == 2 ? 2 : 1, {}, leaf, "x", 3, value});
      }
    }
  }
  // A plain reference fold over the same rows, with linear searches in place of hashing. It skips
  // the checks for missing fields because the rows above always set id, version, leaf and text.
  auto model = [](const std::vector<std::vector<Row>>& rows, const std::string& id) {
    std::map<std::string, std::vector<std::string>> leaves;
    std::vector<std::string> order;
    std::int64_t version = 0;
    for (const auto& batch : rows)
      for (const auto& r : batch) {
        if (*r.id != id || *r.version < version) continue;
        // Version starts at 0, so the first row, at version 1, also takes this branch and clears
        // maps that are still empty.
        if (*r.version > version) leaves.clear(), order.clear(), version = *r.version;
        auto& vals = leaves[*r.petiole];
        // An empty list means the leaf was just created. The next line then adds a value, so a
        // leaf enters the order once.
        if (vals.empty()) order.push_back(*r.petiole);
        if (std::find(vals.begin(), vals.end(), *r.text) == vals.end()) vals.push_back(*r.text);
      }
    return std::make_pair(leaves, order);
  };
  std::vector<RecordBatch> built;
  for (const auto& b : batches) built.push_back(layout_a(b));
  const auto result = fold(built);
  for (const std::string id : {"1", "2"}) {
    const auto [leaves, order] = model(batches, id);
    std::string key = "t-";
    key += id;
    const auto* got = find(result, key);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->petiole_order, order) << id;
    // The loop below visits expected leaves only, so the size check is what catches a surplus
    // leaf.
    ASSERT_EQ(got->leaf_values.size(), leaves.size()) << id;
    for (const auto& [name, vals] : leaves) EXPECT_EQ(values(got, name), vals) << id << " " << name;
  }
}

TEST(Fold, MergeKeepsBatchOrder) {
  // The same instance across batches: equal versions add values after the
  // earlier batch's, a higher version replaces the record, a lower one is dropped.
  auto result = fold({
      layout_a({{"t", "1", 2, 10, "a", "ba", 3, "first"}, {"t", "2", 1, {}, "a", {}, 3, "keep"}}),
      layout_a({{"t", "1", 2, 20, "a", "other", 3, "second"},
                {"t", "1", 2, 20, "b", "bb", 3, "b1"},
                {"t", "1", 2, 20, "a", {}, 3, "first"},
                {"t", "2", 3, 30, "c", {}, 3, "new"}}),
      layout_a({{"t", "2", 2, {}, "c", {}, 3, "stale"}}),
  });
  const auto* one = find(result, "t-1");
  // The second batch repeats "first" after "second". The value already came from the first batch,
  // so it is neither added again nor moved.
  EXPECT_EQ(values(one, "a"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(one->leaf("a")->of_branch, "ba");
  EXPECT_EQ(values(one, "b"), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(one->petiole_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(one->created_at_ms, 0);  // 10 µs, the first batch's timestamp
  const auto* two = find(result, "t-2");
  // The third batch holds version 2 of this instance. It arrives after version 3 and must not
  // change anything.
  EXPECT_EQ(two->version, 3);
  EXPECT_EQ(values(two, "c"), (std::vector<std::string>{"new"}));
  // The higher version replaces the whole record, not just the leaves it names, so "a" from
  // version 1 is gone.
  EXPECT_EQ(two->leaf("a"), nullptr);
  EXPECT_EQ(two->created_at_ms, 0);
}

TEST(Fold, ArchivedAndPetioleOrder) {
  OntologyIndex o;
  o.type_by_key.insert_or_assign("person_instance", "Person");
  // This order lists a leaf that no row has and omits "extra", to show how ontology order and data
  // order combine.
  o.petiole_order_by_key.insert_or_assign("person_instance", std::vector<std::string>{"name", "missing", "age"});
  auto result = fold({layout_a({
                         {"person_instance", "1", 1, {}, "extra", {}, 3, "e"},
                         {"person_instance", "1", 1, {}, "age", {}, 0, "40"},
                         {"person_instance", "1", 1, {}, "name", {}, 3, "Ann"},
                         {"person_instance", "1", 1, {}, "__flat___isArchived", {}, 2, "false"},
                         {"person_instance", "2", 1, {}, "__flat___isArchived", {}, 3, "TRUE"},
                         {"other", "3", 1, {}, "x", {}, 3, "1"},
                     })},
                     o);
  // Person-2 is dropped because its archive flag reads "TRUE", even though the value is stored as
  // text with code 3. Person-1 has the flag as false and stays.
  ASSERT_EQ(result.size(), 2u);
  const auto* one = find(result, "Person-1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->instance_type, "Person");
  // Leaves named by the ontology come first in its order, "missing" is left out, and the others
  // follow in first-seen order.
  EXPECT_EQ(one->petiole_order, (std::vector<std::string>{"name", "age", "extra", "__flat___isArchived"}));
  EXPECT_EQ(values(one, "__flat___isArchived"), (std::vector<std::string>{"false"}));
  EXPECT_EQ(one->leaf_values[0].first, "extra");  // leaf table keeps first-seen order
  EXPECT_EQ(find(result, "Person-2"), nullptr);
  // An object key the ontology does not know serves as the type itself.
  EXPECT_NE(find(result, "other-3"), nullptr);
}

TEST(Fold, Filters) {
  OntologyIndex o;
  o.type_by_key.insert_or_assign("person_instance", "Person");
  auto batch = layout_a({
      {"person_instance", "1", 1, {}, "name", "text", 3, "Ann"},
      {"person_instance", "1", 5, {}, "name", "other", 3, "Bob"},  // filtered out: no version raise
      {"person_instance", "2", 1, {}, "name", {}, 3, "Ann"},
      {"company", "1", 1, {}, "name", "text", 3, "Ann"},
  });
  struct Case {
    // The four places are the object key or type name, the instance id, the branch and the value.
    // An absent place admits every row, while an empty branch text matches the row whose branch is
    // null. Comparison is case-sensitive, so "person" and "ann" find nothing.
    ScanFilter filter;
    std::vector<std::string> keys;
  } cases[] = {
      {{"person_instance", {}, {}, {}}, {"Person-1", "Person-2"}},
      {{"Person", {}, {}, {}}, {"Person-1", "Person-2"}},
      {{"person", {}, {}, {}}, {}},
      {{{}, "1", "text", {}}, {"Person-1", "company-1"}},
      {{{}, {}, "", {}}, {"Person-2"}},
      {{{}, {}, "text", "Ann"}, {"Person-1", "company-1"}},
      {{{}, {}, {}, "ann"}, {}},
  };
  for (const auto& c : cases) {
    auto result = fold({batch}, o, c.filter);
    std::vector<std::string> keys;
    for (const auto& p : result) keys.push_back(p.key());
    // Sorting keeps the check independent of the order in which instances come out.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
    // Under the branch filter "text" the version 5 row, with branch "other", is not admitted. Had
    // it been counted before filtering, the version would be 5 and "Ann" would be lost.
    if (const auto* p = find(result, "Person-1"); p && c.filter.of_branch == "text") {
      EXPECT_EQ(p->version, 1);
    }
  }
}

TEST(Fold, ColumnTypeQuirks) {
  // version as int32 counts as absent, a millisecond timestamp as no timestamp,
  // dictionary-encoded text is text, and a value_type that is not int8 makes
  // every code null (no values).
  Array dict;
  dict.type.id = TypeId::Dictionary;
  dict.length = 2;
  // The indices swap the dictionary {"b", "a"}, so row 0 is "a" and row 1 is "b". Reading the
  // dictionary in row order would exchange the two instances.
  dict.indices = {1, 0};
  dict.dictionary = std::make_shared<Array>(text_array({"b", "a"}));
  auto batch = BatchBuilder()
                   .add("object_key", dict)
                   .add("instance_id", text_array({"1", "1"}, TypeId::LargeUtf8))
                   .add("version", int_array(TypeId::Int32, {7, 7}))
                   .add("timestamp", timestamp_array({5000, 5000}, columnar::TimeUnit::Milli))
                   .add("petiole_slot", text_array({"p", "p"}))
                   .add("value_type", int_array(TypeId::Int8, {3, 3}))
                   .add("value_str", text_array({"x", "y"}))
                   .build();
  auto result = fold({batch});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(find(result, "a-1")->version, 1);
  EXPECT_FALSE(find(result, "a-1")->timestamp);
  EXPECT_EQ(values(find(result, "b-1"), "p"), (std::vector<std::string>{"y"}));

  // Column 5 is value_type, counted from 0 in the order of the add calls. The schema field is
  // changed along with it so that both still agree.
  batch.columns[5] = int_array(TypeId::Int32, {3, 3});
  batch.schema.fields[5].type.id = TypeId::Int32;
  result = fold({batch});
  ASSERT_EQ(result.size(), 2u);
  // Rows without a usable code still create their instance; it just has no leaves.
  EXPECT_TRUE(find(result, "a-1")->leaf_values.empty());
}

TEST(Fold, UnionLayoutAndValueFilter) {
  // This layout has no value_type or value_str; one union column carries type and value together.
  // Version and timestamp columns are left out as well.
  auto batch = BatchBuilder()
                   .add("object_key", text_array({"t", "t", "t"}))
                   .add("instance_id", text_array({"1", "1", "2"}))
                   .add("petiole_slot", text_array({"n", "n", "n"}))
                   .add("value", union_array({{0, 12, {}, {}, {}}, {1, {}, 0.5, {}, {}}, {2, {}, {}, false, {}}}))
                   .build();
  auto result = fold({batch});
  EXPECT_EQ(values(find(result, "t-1"), "n"), (std::vector<std::string>{"12", "0.5"}));
  EXPECT_EQ(values(find(result, "t-2"), "n"), (std::vector<std::string>{"false"}));
  // the value filter compares display texts in this layout
  result = fold({batch}, {}, ScanFilter{{}, {}, {}, "0.5"});
  // The filter drops the row with 12 and, with its single row, the whole instance t-2.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(values(&result[0], "n"), (std::vector<std::string>{"0.5"}));
  // without a union column no row has a value, and a value filter admits none
  auto plain = BatchBuilder()
                   .add("object_key", text_array({"t"}))
                   .add("instance_id", text_array({"1"}))
                   .add("value", text_array({"v"}))
                   .build();
  result = fold({plain});
  // The column is named "value" but holds plain text, so it is not read as a value, though the row
  // still creates the instance.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].leaf_values.empty());
  EXPECT_TRUE(fold({plain}, {}, ScanFilter{{}, {}, {}, "v"}).empty());
}

TEST(Fold, ManyValuesInOneLeaf) {
  // Distinct values go through a hash set: 50,000 values in one leaf stay
  // linear, and order is first seen.
  std::vector<Row> rows;
  // Each number occurs twice in a batch and the batch is folded twice, so 100,000 rows must shrink
  // to 25,000 values, through both ingest and merge.
  for (int i = 0; i < 50000; ++i) rows.push_back({"t", "1", 1, {}, "v", {}, 0, std::to_string(i % 25000)});
  auto result = fold({layout_a(rows), layout_a(rows)});
  const auto v = values(find(result, "t-1"), "v");
  ASSERT_EQ(v.size(), 25000u);
  EXPECT_EQ(v.front(), "0");
  EXPECT_EQ(v.back(), "24999");
}

}  // namespace
}  // namespace zentha::scan
