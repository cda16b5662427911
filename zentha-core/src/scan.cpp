#include "zentha/scan.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <utility>

#include <tbb/task_group.h>

#include "columnar/reader.hpp"
#include "zentha/store.hpp"

namespace zentha::scan {
namespace fs = std::filesystem;
using columnar::Array;
using columnar::RecordBatch;
using columnar::TypeId;

namespace {

constexpr std::string_view kArchivedLeaf = "__flat___isArchived";
// Rows per fold unit: a batch is folded in pieces of at most this many rows so
// that one large row group still spreads over the pool.
constexpr std::int64_t kChunkRows = 32768;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::int64_t> parse_int(std::string_view t) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<double> parse_float(std::string_view t) {
  std::string_view body = t;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0, mant = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  }
  if (mant == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as a correctly rounded
    // conversion does.
    std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_timestamp_micros(const Array* a) {
  return a && a->materialized && a->type.id == TypeId::Timestamp && a->type.unit == columnar::TimeUnit::Micro;
}

const Array* typed_col(const RecordBatch& batch, std::string_view name, TypeId id) {
  const Array* a = batch.column(name);
  return a && a->materialized && a->type.id == id ? a : nullptr;
}

// The columns of one batch, resolved once.
struct BatchColumns {
  const Array* object_key;
  const Array* instance_id;
  const Array* version;
  const Array* timestamp;
  const Array* petiole;
  const Array* branch;
  bool layout_a;
  const Array* value_type;  // layout A, Int8 only
  const Array* value_str;   // layout A
  const Array* value;       // layout B, a union

  explicit BatchColumns(const RecordBatch& b)
      : object_key(get_str_col(b, "object_key")),
        instance_id(get_str_col(b, "instance_id")),
        version(typed_col(b, "version", TypeId::Int64)),
        timestamp(is_timestamp_micros(b.column("timestamp")) ? b.column("timestamp") : nullptr),
        petiole(get_str_col(b, "petiole_slot")),
        branch(get_str_col(b, "of_branch")),
        layout_a(b.schema.find("value_type") != nullptr),
        value_type(typed_col(b, "value_type", TypeId::Int8)),
        value_str(get_str_col(b, "value_str")),
        value(nullptr) {
    if (!layout_a) {
      const Array* v = b.column("value");
      if (v && v->materialized && v->type.is_union()) value = v;
    }
  }

  std::optional<std::int64_t> int_at(const Array* a, std::int64_t row) const {
    if (!a || a->is_null(row)) return std::nullopt;
    return a->ints[static_cast<std::size_t>(row)];
  }

  LeafValue decode_leaf_for_ingest(std::int64_t row) const {
    if (layout_a) {
      std::optional<std::int8_t> code;
      if (auto c = int_at(value_type, row)) code = static_cast<std::int8_t>(*c);
      return decode_flat_value(code, str_at(value_str, row));
    }
    if (!value) return LeafValue::Null();
    return decode_union_value(*value, row);
  }
};

// Appends the text to the leaf's values unless an equal one is there.
void add_value(FoldLeaf& leaf, std::string_view text) { leaf.values.try_emplace(text); }

void add_row_value(FoldRecord& rec, const BatchColumns& cols, std::int64_t row) {
  std::optional<std::string> display = cols.decode_leaf_for_ingest(row).to_display_string();
  if (!display) return;
  std::string_view petiole = str_at(cols.petiole, row).value_or(std::string_view{});
  auto [li, inserted] = rec.leaves.try_emplace(petiole);
  FoldLeaf& leaf = rec.leaves.at(li).value;
  if (inserted) leaf.of_branch = std::string(str_at(cols.branch, row).value_or(std::string_view{}));
  add_value(leaf, *display);
}

}  // namespace

const Array* get_str_col(const RecordBatch& batch, std::string_view name) {
  const Array* a = batch.column(name);
  if (!a || !a->materialized) return nullptr;
  if (a->type.is_text()) return a;
  if (a->type.id == TypeId::Dictionary && a->dictionary && a->dictionary->type.is_text()) return a;
  return nullptr;
}

std::optional<std::string_view> str_at(const Array* col, std::int64_t row) {
  if (!col || col->is_null(row)) return std::nullopt;
  if (col->type.id == TypeId::Dictionary) {
    const Array& dict = *col->dictionary;
    std::int64_t k = col->ints[static_cast<std::size_t>(row)];
    if (k < 0 || k >= dict.length || dict.is_null(k)) return std::nullopt;
  }
  return col->value_bytes(row);
}

std::optional<std::string> decode_base64(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int pad = 0;
    if (last) {
      if (t[i + 3] == '=') ++pad;
      if (pad && t[i + 2] == '=') ++pad;
    }
    int d[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      d[k] = base64_digit(t[i + static_cast<std::size_t>(k)]);
      if (d[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (static_cast<std::uint32_t>(d[0]) << 18) | (static_cast<std::uint32_t>(d[1]) << 12) |
                      (static_cast<std::uint32_t>(d[2]) << 6) | static_cast<std::uint32_t>(d[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad == 2) {
      if (d[1] & 0x0F) return std::nullopt;  // stray bits
    } else {
      out.push_back(static_cast<char>((n >> 8) & 0xFF));
      if (pad == 1) {
        if (d[2] & 0x03) return std::nullopt;
      } else {
        out.push_back(static_cast<char>(n & 0xFF));
      }
    }
  }
  return out;
}

LeafValue decode_flat_value(std::optional<std::int8_t> code, std::optional<std::string_view> text) {
  if (!text) return LeafValue::Null();
  switch (code.value_or(5)) {
    case 0:
      if (auto v = parse_int(*text)) return LeafValue::Int(*v);
      return LeafValue::Null();
    case 1:
      if (auto v = parse_float(*text)) return LeafValue::Float(*v);
      return LeafValue::Null();
    case 2:
      return LeafValue::Bool(ascii_iequals(*text, "true"));
    case 4:
      if (auto v = decode_base64(*text)) return LeafValue::ByteString(std::move(*v));
      return LeafValue::Null();
    case 5:
      return LeafValue::Null();
    default:
      return LeafValue::Str(std::string(*text));
  }
}

LeafValue decode_union_value(const Array& column, std::int64_t row) {
  if (row < 0 || static_cast<std::size_t>(row) >= column.type_codes.size()) return LeafValue::Null();
  int code = column.type_codes[static_cast<std::size_t>(row)];
  auto child = column.union_child(row);
  if (!child) return LeafValue::Null();
  const auto& [arr, at] = *child;
  if (!arr->materialized || at < 0 || at >= arr->length || arr->is_null(at)) return LeafValue::Null();
  const auto i = static_cast<std::size_t>(at);
  switch (code) {
    case 0:
      if (arr->type.id == TypeId::Int64) return LeafValue::Int(arr->ints[i]);
      break;
    case 1:
      if (arr->type.id == TypeId::Float64) return LeafValue::Float(arr->doubles[i]);
      break;
    case 2:
      if (arr->type.id == TypeId::Bool) return LeafValue::Bool(arr->bools[i] != 0);
      break;
    case 3:
      if (arr->type.id == TypeId::LargeUtf8) return LeafValue::Str(std::string(arr->value_bytes(at)));
      break;
    case 4:
      if (arr->type.id == TypeId::LargeBinary) return LeafValue::ByteString(std::string(arr->value_bytes(at)));
      break;
    default:
      break;
  }
  return LeafValue::Null();
}

columnar::Projection projection_for(const columnar::Schema& schema) {
  columnar::Projection p{"object_key", "instance_id", "version", "timestamp", "petiole_slot", "of_branch"};
  if (schema.find("value_type")) {
    p.push_back("value_type");
    p.push_back("value_str");
  } else {
    p.push_back("value");
  }
  return p;
}

void ingest_batch_filtered(const RecordBatch& batch, FoldTable& table, const OntologyIndex& ontology,
                           const ScanFilter& filter, std::int64_t begin, std::int64_t end) {
  if (end < 0 || end > batch.num_rows) end = batch.num_rows;
  if (begin >= end) return;
  const BatchColumns cols(batch);
  if (!cols.object_key || !cols.instance_id) return;
  const bool use_types = !ontology.type_by_key.empty();
  std::string key;

  for (std::int64_t row = begin; row < end; ++row) {
    auto object_key = str_at(cols.object_key, row);
    auto instance_id = str_at(cols.instance_id, row);
    if (!object_key || !instance_id || object_key->empty() || instance_id->empty()) continue;
    const std::string* mapped = use_types ? ontology.type_by_key.find(*object_key) : nullptr;
    std::string_view type = mapped ? std::string_view(*mapped) : *object_key;

    if (filter.instance_type && *filter.instance_type != *object_key && *filter.instance_type != type) continue;
    if (filter.instance_id && *filter.instance_id != *instance_id) continue;
    if (filter.of_branch && *filter.of_branch != str_at(cols.branch, row).value_or(std::string_view{})) continue;
    if (filter.value) {
      if (cols.layout_a) {
        auto raw = str_at(cols.value_str, row);
        if (!raw || *raw != *filter.value) continue;
      } else {
        if (!cols.value) continue;
        auto shown = cols.decode_leaf_for_ingest(row).to_display_string();
        if (!shown || *shown != *filter.value) continue;
      }
    }

    const std::int64_t version = cols.int_at(cols.version, row).value_or(1);
    key.assign(type);
    key.push_back('-');
    key.append(*instance_id);

    auto [idx, inserted] = table.try_emplace(key);
    FoldRecord& rec = table.at(idx).value;
    if (inserted) {
      rec.object_key = std::string(*object_key);
      rec.instance_id = std::string(*instance_id);
      rec.instance_type = std::string(type);
      rec.version = version;
      rec.timestamp = cols.int_at(cols.timestamp, row);
    } else if (version < rec.version) {
      continue;
    } else if (version > rec.version) {
      rec.version = version;
      rec.timestamp = cols.int_at(cols.timestamp, row);
      rec.leaves = StrMap<FoldLeaf>();
    }
    add_row_value(rec, cols, row);
  }
}

void merge_tables(FoldTable& merged, FoldTable&& next) {
  for (auto& entry : next.take_entries()) {
    auto [idx, inserted] = merged.try_emplace(std::move(entry.key));
    FoldRecord& into = merged.at(idx).value;
    FoldRecord& rec = entry.value;
    if (inserted || into.version < rec.version) {
      into = std::move(rec);
    } else if (into.version == rec.version) {
      for (auto& leaf : rec.leaves.take_entries()) {
        auto [li, new_leaf] = into.leaves.try_emplace(std::move(leaf.key));
        FoldLeaf& target = into.leaves.at(li).value;
        if (new_leaf) {
          target = std::move(leaf.value);
        } else {
          for (auto& v : leaf.value.values.take_entries()) target.values.try_emplace(std::move(v.key));
        }
      }
    }
  }
}

std::vector<ProcessedInstance> build_result(FoldTable&& table, const OntologyIndex& ontology) {
  std::vector<ProcessedInstance> out;
  out.reserve(table.size());
  const bool use_order = !ontology.petiole_order_by_key.empty();
  for (auto& entry : table.take_entries()) {
    FoldRecord& rec = entry.value;
    if (const FoldLeaf* archived = rec.leaves.find(kArchivedLeaf)) {
      bool is_archived = false;
      for (const auto& v : archived->values) is_archived = is_archived || ascii_iequals(v.key, "true");
      if (is_archived) continue;
    }
    ProcessedInstance inst;
    inst.instance_type = std::move(rec.instance_type);
    inst.instance_id = std::move(rec.instance_id);
    inst.version = rec.version;
    if (rec.timestamp) {
      inst.timestamp = format_micros_to_timestamp(*rec.timestamp);
      inst.created_at = inst.timestamp;
      inst.created_at_ms = *rec.timestamp / 1000;
    }
    std::vector<bool> placed(rec.leaves.size(), false);
    if (use_order) {
      if (const auto* order = ontology.petiole_order_by_key.find(rec.object_key)) {
        for (const std::string& name : *order) {
          std::uint32_t li = rec.leaves.index_of(name);
          if (li == StrMap<FoldLeaf>::npos || placed[li]) continue;
          placed[li] = true;
          inst.petiole_order.push_back(name);
        }
      }
    }
    auto leaves = rec.leaves.take_entries();
    inst.leaf_values.reserve(leaves.size());
    for (std::size_t li = 0; li < leaves.size(); ++li) {
      if (!placed[li]) inst.petiole_order.push_back(leaves[li].key);
      ProcessedLeafMeta meta;
      meta.of_branch = std::move(leaves[li].value.of_branch);
      auto values = leaves[li].value.values.take_entries();
      meta.values.reserve(values.size());
      for (auto& v : values) meta.values.push_back(std::move(v.key));
      inst.leaf_values.emplace_back(std::move(leaves[li].key), std::move(meta));
    }
    out.push_back(std::move(inst));
  }
  return out;
}

std::vector<RecordBatch> read_batches_from_file(const fs::path& file) {
  std::vector<RecordBatch> out;
  auto reader = columnar::open_parquet(file);
  if (!reader) return out;
  auto& r = **reader;
  const columnar::Projection proj = projection_for(r.schema());
  for (std::size_t b = 0; b < r.num_batches(); ++b) {
    auto batch = r.read_batch(b, proj);
    if (batch) out.push_back(std::move(*batch));
  }
  return out;
}

namespace {

std::vector<fs::path> parquet_files(const fs::path& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "parquet") names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(dir / n);
  return out;
}

}  // namespace

std::vector<ProcessedInstance> scan_instances(const fs::path& dir, const OntologyIndex& ontology,
                                              const ScanFilter& filter) {
  // Batches are folded on the pool while later ones are still being read;
  // each fold unit gets a table of its own and the tables keep read order.
  std::vector<std::unique_ptr<FoldTable>> tables;
  {
    tbb::task_group pool;
    for (const fs::path& file : parquet_files(dir)) {
      auto reader = columnar::open_parquet(file);
      if (!reader) continue;
      auto& r = **reader;
      const columnar::Projection proj = projection_for(r.schema());
      for (std::size_t b = 0; b < r.num_batches(); ++b) {
        auto decoded = r.read_batch(b, proj);
        if (!decoded) continue;
        auto batch = std::make_shared<const RecordBatch>(std::move(*decoded));
        for (std::int64_t begin = 0; begin < batch->num_rows; begin += kChunkRows) {
          tables.push_back(std::make_unique<FoldTable>());
          FoldTable* table = tables.back().get();
          std::int64_t end = std::min(batch->num_rows, begin + kChunkRows);
          pool.run([batch, table, begin, end, &ontology, &filter] {
            ingest_batch_filtered(*batch, *table, ontology, filter, begin, end);
          });
        }
      }
    }
    pool.wait();
  }

  FoldTable merged;
  if (!tables.empty()) {
    merged = std::move(*tables.front());
    for (std::size_t i = 1; i < tables.size(); ++i) {
      merge_tables(merged, std::move(*tables[i]));
      tables[i].reset();
    }
    tables.clear();
  }

  if (auto reader = columnar::open_arrow_ipc(ipc_file_of(dir))) {
    auto& r = **reader;
    const columnar::Projection proj = projection_for(r.schema());
    for (std::size_t b = 0; b < r.num_batches(); ++b) {
      auto batch = r.read_batch(b, proj);
      if (batch) ingest_batch_filtered(*batch, merged, ontology, filter);
    }
  }
  return build_result(std::move(merged), ontology);
}

}  // namespace zentha::scan
