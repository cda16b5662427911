/*
 * Plain data holders for a Parquet file's decoded metadata and page headers, plus the declarations
 * of the functions that fill them from Thrift bytes. FileMeta holds the schema and the row groups,
 * each with its column chunks. A PageHeader is parsed separately, at the start of a page, and
 * tells how to read the bytes after it. The parse functions report failure through crv::Result.
 */
#pragma once
// The parts of Parquet's file metadata and page headers the reader uses, parsed from
// the Thrift compact protocol. Fields we do not use are skipped generically.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace columnar::detail::parquet {

enum class PhysicalType : std::int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};

enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };

// Encoding, Codec and PageType are unscoped so that their values compare directly with the raw
// int32 fields below. Those fields can therefore hold a number that no enumerator names, and code
// using them must handle that case.
enum Encoding : std::int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kDeltaBinaryPacked = 5,
  kDeltaLengthByteArray = 6,
  kDeltaByteArray = 7,
  kRleDictionary = 8,
  kByteStreamSplit = 9,
};

enum Codec : std::int32_t {
  kUncompressed = 0,
  kSnappy = 1,
  kGzip = 2,
  kLzo = 3,
  kBrotli = 4,
  kLz4 = 5,
  kZstd = 6,
  kLz4Raw = 7,
};

enum PageType : std::int32_t { kDataPage = 0, kIndexPage = 1, kDictionaryPage = 2, kDataPageV2 = 3 };

// LogicalType union member ids of interest.
enum class Logical : std::int32_t {
  None = 0,
  String = 1,
  Map = 2,
  List = 3,
  Enum = 4,
  Decimal = 5,
  Date = 6,
  Time = 7,
  Timestamp = 8,
  Integer = 10,
  Unknown = 11,
  Json = 12,
  Bson = 13,
  Uuid = 14,
  Float16 = 15,
  Other = 99,
};

enum class LogicalUnit : std::int32_t { None = 0, Millis = 1, Micros = 2, Nanos = 3 };

// One node of the schema tree, which the file stores flattened with each parent before its
// children. A node with num_children 0 is a leaf and needs a physical type; a group's children
// follow it in the list.
struct SchemaElement {
  std::optional<PhysicalType> type;
  std::int32_t type_length = 0;
  std::optional<Repetition> repetition;
  std::string name;
  std::int32_t num_children = 0;
  std::optional<std::int32_t> converted_type;
  Logical logical = Logical::None;
  LogicalUnit logical_unit = LogicalUnit::None;  // Time, Timestamp
  bool adjusted_to_utc = false;                  // Time, Timestamp
  std::int32_t int_bit_width = 0;                // Integer
  bool int_signed = true;                        // Integer
};

struct ColumnMeta {
  PhysicalType type = PhysicalType::Boolean;
  std::vector<std::string> path;
  std::int32_t codec = kUncompressed;
  std::int64_t num_values = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::int64_t dictionary_page_offset = 0;  // 0 when absent
  bool has_file_path = false;
  bool has_meta = false;
  bool encrypted = false;
};

struct RowGroup {
  std::vector<ColumnMeta> columns;
  std::int64_t num_rows = 0;
};

struct FileMeta {
  // Element 0 is the root; its children are the table's top-level columns.
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<std::pair<std::string, std::string>> key_value;
  bool encrypted = false;
};

struct DataPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = kPlain;
  std::int32_t def_level_encoding = kRle;
  std::int32_t rep_level_encoding = kRle;
};

// In a V2 page the repetition and definition levels sit uncompressed ahead of the values, so their
// byte lengths are needed to find where the values start. is_compressed concerns the values alone.
struct DataPageHeaderV2 {
  std::int32_t num_values = 0;
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t encoding = kPlain;
  std::int32_t def_levels_byte_length = 0;
  std::int32_t rep_levels_byte_length = 0;
  bool is_compressed = true;
};

struct DictionaryPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = kPlain;
};

// Holds the fields common to the page kinds; type tells which of the optional headers applies.
struct PageHeader {
  std::int32_t type = kDataPage;
  std::int32_t uncompressed_page_size = 0;
  std::int32_t compressed_page_size = 0;
  std::optional<DataPageHeader> v1;
  std::optional<DataPageHeaderV2> v2;
  std::optional<DictionaryPageHeader> dictionary;
};

[[nodiscard]] crv::Result<FileMeta> parse_file_meta(std::string_view bytes);
// Parses one page header at the start of `bytes`; `header_size` receives its length.
[[nodiscard]] crv::Result<PageHeader> parse_page_header(std::string_view bytes, std::size_t& header_size);

std::string_view codec_name(std::int32_t codec);
std::string_view encoding_name(std::int32_t encoding);

}  // namespace columnar::detail::parquet
