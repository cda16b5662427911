#pragma once
// The fragment scan: reads a store's Parquet fragments and its Arrow IPC file
// and folds their entity-attribute-value rows into one record per instance
// (latest version wins, equal versions add values, archived ones dropped).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/reader.hpp"
#include "columnar/types.hpp"
#include "zentha/ontology.hpp"
#include "zentha/records.hpp"
#include "zentha/str_map.hpp"

namespace zentha::scan {

struct Unit {};
using ValueSet = StrMap<Unit>;  // distinct texts in first-seen order

struct FoldLeaf {
  std::string of_branch;
  ValueSet values;
};

struct FoldRecord {
  std::string object_key;
  std::string instance_id;
  std::string instance_type;
  std::int64_t version = 0;
  std::optional<std::int64_t> timestamp;
  StrMap<FoldLeaf> leaves;
};

using FoldTable = StrMap<FoldRecord>;

// Every record batch of a Parquet file that decodes, in order; nothing when
// the file cannot be opened, locked or read as Parquet.
std::vector<columnar::RecordBatch> read_batches_from_file(const std::filesystem::path& file);

// The columns the scan reads of a batch whose schema is `schema`.
columnar::Projection projection_for(const columnar::Schema& schema);

// Folds rows [begin, end) of a batch (all rows by default) into table.
void ingest_batch_filtered(const columnar::RecordBatch& batch, FoldTable& table, const OntologyIndex& ontology,
                           const ScanFilter& filter, std::int64_t begin = 0, std::int64_t end = -1);

// Merges `next` (folded from later rows) into `merged`.
void merge_tables(FoldTable& merged, FoldTable&& next);

std::vector<ProcessedInstance> build_result(FoldTable&& table, const OntologyIndex& ontology);

std::vector<ProcessedInstance> scan_instances(const std::filesystem::path& fragments_dir,
                                              const OntologyIndex& ontology, const ScanFilter& filter);

// Column access, tolerant of missing or unaccepted columns.
// A text column: UTF-8, large UTF-8 or dictionary-encoded text; else null.
const columnar::Array* get_str_col(const columnar::RecordBatch& batch, std::string_view name);
std::optional<std::string_view> str_at(const columnar::Array* col, std::int64_t row);

// Layout A: value-type code and value text.
LeafValue decode_flat_value(std::optional<std::int8_t> code, std::optional<std::string_view> text);
// Layout B: one row of a dense or sparse union column.
LeafValue decode_union_value(const columnar::Array& column, std::int64_t row);

// Standard base64 with the required padding and no stray bits; none when the
// text is not exactly that.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zentha::scan
