// Reads the files that independent writers (apache-arrow, parquet-wasm,
// hyparquet-writer, DuckDB) produced at test time and checks every value against the
// manifest those writers left beside them.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "columnar/reader.hpp"
#include "fixture_files.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using columnar_test::fixture_dir;

json load_manifest() {
  std::ifstream in(fixture_dir() / "manifest.json");
  // A missing manifest gives an empty array, which check_writer turns into a failure that says
  // what runs first; a malformed one makes parse throw.
  if (!in) return json::array();
  return json::parse(in);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable keeps the shift within 0 to 15 for bytes of 0x80 and up. 0xAB
  // becomes ab, lower case as the manifest must write it.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A decimal string can carry integers past 2^53, which many JSON writers cannot keep exact as
// numbers. stoll throws for a value outside the int64 range.
std::int64_t expected_int(const json& v) {
  return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>();
}

// Compares one row of an array with its expected JSON value; returns "" when equal.
std::string compare_value(const columnar::Array& array, std::int64_t row_idx, const json& want) {
  using columnar::TypeId;
  // Nulls are settled before any payload is read, so the code below may assume a value on both
  // sides.
  if (want.is_null()) return array.is_null(row_idx) ? "" : "expected null";
  if (array.is_null(row_idx)) return "unexpected null, expected " + want.dump();
  const auto row = static_cast<std::size_t>(row_idx);
  const auto& type = array.type;
  // value_bytes follows a dictionary row to its entry, so plain and dictionary text compare alike.
  if (type.is_text() || type.id == TypeId::Dictionary) {
    std::string got(array.value_bytes(row_idx));
    return got == want.get<std::string>() ? "" : "got \"" + got + "\", expected " + want.dump();
  }
  if (type.is_binary()) {
    std::string got = hex(array.value_bytes(row_idx));
    return got == want.at("hex").get<std::string>() ? "" : "got hex " + got + ", expected " + want.dump();
  }
  if (type.id == TypeId::Bool) {
    return (array.bools[row] != 0) == want.get<bool>() ? "" : "bool differs from " + want.dump();
  }
  if (type.id == TypeId::Float64 || type.id == TypeId::Float32) {
    double got = array.doubles[row];
    // Equality is exact and a Float32 is compared as a double, so the manifest must hold the
    // widened value, for example 0.10000000149011612 for 0.1f.
    return got == want.get<double>() ? "" : "got " + std::to_string(got) + ", expected " + want.dump();
  }
  if (type.is_union()) {
    // The manifest gives a union row as a type_id and a value. The id is checked first, then the
    // child's row goes through this same function, which also covers a null or a nested union
    // there.
    if (array.type_codes[row] != want.at("type_id").get<int>()) return "union type id differs from " + want.dump();
    auto child = array.union_child(row_idx);
    if (!child) return "union row names no child";
    return compare_value(*child->first, child->second, want.at("value"));
  }
  // Types not handled above are read from `ints`, so a type stored elsewhere needs its own branch
  // before this line.
  std::int64_t got = array.ints[row];
  return got == expected_int(want) ? "" : "got " + std::to_string(got) + ", expected " + want.dump();
}

// Checks one manifest entry, whose optional keys choose the checks. An open_error or batch_error
// ends the entry early; otherwise each batch is compared with the listed columns. A failed ASSERT
// leaves only this function, so check_writer goes on to the next file.
void check_entry(const json& entry) {
  const std::string file = entry.at("file");
  SCOPED_TRACE(file + " (" + entry.at("writer").get<std::string>() + ")");
  auto reader = columnar::open_file(fixture_dir() / file);
  if (entry.contains("open_error")) {
    ASSERT_FALSE(reader) << "opened a file that must be refused";
    EXPECT_NE(reader.error().full().find(entry.at("open_error").get<std::string>()), std::string::npos)
        << reader.error().full();
    return;
  }
  ASSERT_TRUE(reader) << reader.error().full();
  auto& r = **reader;
  EXPECT_EQ(r.format(), entry.at("format") == "arrow" ? columnar::FileFormat::ArrowIpc : columnar::FileFormat::Parquet);
  if (entry.contains("rows")) {
    EXPECT_EQ(r.num_rows(), entry.at("rows").get<std::int64_t>());
  }
  if (entry.contains("batches")) {
    EXPECT_EQ(r.num_batches(), entry.at("batches").get<std::size_t>());
  }
  if (entry.contains("batch_error")) {
    // Without a batch the loop below would pass with nothing checked.
    ASSERT_GT(r.num_batches(), 0u);
    for (std::size_t batch_idx = 0; batch_idx < r.num_batches(); ++batch_idx) {
      auto batch = r.read_batch(batch_idx, {"object_key"});
      ASSERT_FALSE(batch) << "batch " << batch_idx << " decoded";
      EXPECT_NE(batch.error().full().find(entry.at("batch_error").get<std::string>()), std::string::npos)
          << batch.error().full();
    }
    return;
  }
  // The made-up name comes first to show that an unknown column is dropped without an error and
  // without shifting the order of the rest.
  columnar::Projection projection{"no_such_column"};
  for (const auto& col : entry.at("columns")) projection.push_back(col.at("name"));
  std::vector<std::int64_t> next_row(projection.size(), 0);
  // Manifest values run over the whole file while rows restart in each batch: after a batch of
  // 1000 rows, row 5 of the next is values[1005].
  std::int64_t total_rows = 0;
  int dictionary_chunks = 0;
  for (std::size_t batch_idx = 0; batch_idx < r.num_batches(); ++batch_idx) {
    auto batch = r.read_batch(batch_idx, projection);
    ASSERT_TRUE(batch) << "batch " << batch_idx << ": " << batch.error().full();
    EXPECT_EQ(batch->num_rows, r.batch_num_rows(batch_idx));
    EXPECT_EQ(batch->column("no_such_column"), nullptr);
    ASSERT_EQ(batch->columns.size(), entry.at("columns").size());
    std::size_t col_idx = 0;
    for (const auto& col : entry.at("columns")) {
      const std::string name = col.at("name");
      const columnar::Array* array = batch->column(name);
      ASSERT_NE(array, nullptr) << name;
      EXPECT_EQ(batch->schema.fields[col_idx].name, name) << "projection order";
      const std::string want_type = col.at("type");
      const std::string got_type = array->type.to_string();
      // A Parquet chunk whose pages are dictionary-encoded comes back as a dictionary of
      // the column's type.
      if (entry.at("format") == "parquet" && got_type == "dictionary<int32, " + want_type + ">") {
        ++dictionary_chunks;
      } else {
        EXPECT_EQ(got_type, want_type) << name;
      }
      EXPECT_EQ(batch->schema.fields[col_idx].type.to_string(), got_type) << name;
      ASSERT_EQ(array->length, batch->num_rows) << name;
      const auto& values = col.at("values");
      int mismatches = 0;
      // Stops after five mismatches per column and batch, so a wrong column does not flood the
      // log.
      for (std::int64_t row_idx = 0; row_idx < array->length && mismatches < 5; ++row_idx) {
        const auto file_row = static_cast<std::size_t>(total_rows + row_idx);
        ASSERT_LT(file_row, values.size()) << name;
        std::string diff = compare_value(*array, row_idx, values[file_row]);
        if (!diff.empty()) {
          ++mismatches;
          ADD_FAILURE() << name << " row " << file_row << ": " << diff;
        }
      }
      ++col_idx;
    }
    total_rows += batch->num_rows;
  }
  // Catches a reader that returns too few rows; the ASSERT_LT above catches too many.
  for (const auto& col : entry.at("columns")) EXPECT_EQ(static_cast<std::size_t>(total_rows), col.at("values").size());
  // Nested columns are listed in the schema and walked past, never decoded.
  if (entry.contains("unmaterialised")) {
    columnar::Projection nested;
    for (const auto& [name, type] : entry.at("unmaterialised").items()) nested.push_back(name);
    auto batch = r.read_batch(0, nested);
    ASSERT_TRUE(batch) << batch.error().full();
    for (const auto& [name, type] : entry.at("unmaterialised").items()) {
      const columnar::Array* array = batch->column(name);
      ASSERT_NE(array, nullptr) << name;
      EXPECT_FALSE(array->materialized) << name;
      // type_name leaves out the children, so the manifest needs only a bare name such as struct
      // or list here.
      EXPECT_EQ(columnar::type_name(array->type.id), type.get<std::string>()) << name;
      EXPECT_EQ(array->length, batch->num_rows) << name;
    }
  }
  // Plain and dictionary forms both pass the type check above, so this count is what shows that
  // dictionary pages stayed encoded.
  if (entry.value("dictionary", false)) {
    EXPECT_GT(dictionary_chunks, 0) << "no chunk came back dictionary-encoded";
  }
}

void check_writer(const std::string& writer) {
  json manifest = load_manifest();
  ASSERT_FALSE(manifest.empty()) << "no fixtures in " << fixture_dir() << " (the writers' test runs first)";
  int checked = 0;
  for (const auto& entry : manifest) {
    if (entry.at("writer") != writer) continue;
    check_entry(entry);
    ++checked;
  }
  // Fails when no entry carries this writer's name, which would otherwise pass with nothing
  // checked.
  EXPECT_GT(checked, 0) << "no fixture from " << writer;
}

// The argument must equal the manifest's `writer` text exactly.
TEST(WrittenFiles, ApacheArrowIpcFiles) { check_writer("apache-arrow"); }
TEST(WrittenFiles, ParquetWasmPagesV1V2DictionaryAndCodecs) { check_writer("parquet-wasm"); }
TEST(WrittenFiles, HyparquetWriterV2Pages) { check_writer("hyparquet-writer"); }
TEST(WrittenFiles, DuckDbRowGroupsAndNulls) { check_writer("duckdb"); }

}  // namespace
