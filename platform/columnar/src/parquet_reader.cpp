/*
 * Reads a Parquet file as a table whose batches are its row groups. Opening checks the magic bytes
 * at both ends, parses the footer and flattens the schema tree into one LeafColumn per top-level
 * field, typed first from the Parquet annotations and then from an embedded Arrow schema if one
 * decodes. Reading a batch looks up each requested name and decodes its chunk, or returns a typed
 * placeholder for a column that cannot be materialized. The metadata is fixed once the reader is
 * created; the source and the scratch space are used again by later reads.
 */
#include "parquet_reader.hpp"

#include <unordered_set>

#include "arrow_schema.hpp"
#include "base64.hpp"
#include "parquet_column.hpp"
#include "parquet_meta.hpp"

namespace columnar::detail {

namespace {

using namespace parquet;

// Bounds the recursion of the schema walk, so a deeply nested footer is refused before it can
// exhaust the stack.
constexpr std::size_t kMaxSchemaDepth = 64;

// ConvertedType values of interest.
enum Converted : std::int32_t {
  kUtf8 = 0, kMap = 1, kMapKeyValue = 2, kList = 3, kEnum = 4, kDecimal = 5, kDate = 6, kTimeMillis = 7,
  kTimeMicros = 8, kTimestampMillis = 9, kTimestampMicros = 10, kUint8 = 11, kUint16 = 12, kUint32 = 13,
  kUint64 = 14, kInt8 = 15, kInt16 = 16, kInt32 = 17, kInt64 = 18, kJson = 19, kBson = 20, kInterval = 21,
};

// A missing unit falls into the default and becomes microseconds.
TimeUnit unit_from(LogicalUnit u) {
  switch (u) {
    case LogicalUnit::Millis: return TimeUnit::Milli;
    case LogicalUnit::Nanos: return TimeUnit::Nano;
    default: return TimeUnit::Micro;
  }
}

// The Arrow type an Arrow reader gives a flat Parquet column, before the embedded
// Arrow schema has its say. Sets materializable and int_kind.
void derive_type(const SchemaElement& el, LeafColumn& col) {
  // Expects el.type to be set and col.type to be freshly constructed, because only the parts that
  // differ from the defaults are written. Later checks in a case override earlier ones, so their
  // order matters.
  DataType& t = col.type;
  col.materializable = true;
  // Converted type 0 means UTF-8, so absence needs a value outside the enum; -1 matches none of
  // the cases.
  const int conv = el.converted_type.value_or(-1);
  const bool has_int = el.logical == Logical::Integer;
  switch (*el.type) {
    case PhysicalType::Boolean:
      t.id = TypeId::Bool;
      break;
    case PhysicalType::Int32: {
      col.int_kind = IntKind::Int32;
      t.id = TypeId::Int32;
      // A logical Integer annotation wins, and the converted type is consulted only without one.
      // For example, converted kUint16 gives width 16 and unsigned, hence UInt16. With neither
      // annotation the width stays 0 and the type stays Int32.
      int width = has_int ? el.int_bit_width : 0;
      bool is_signed = has_int ? el.int_signed : true;
      if (!has_int) {
        switch (conv) {
          case kInt8: width = 8; break;
          case kInt16: width = 16; break;
          case kInt32: width = 32; break;
          case kUint8: width = 8; is_signed = false; break;
          case kUint16: width = 16; is_signed = false; break;
          case kUint32: width = 32; is_signed = false; break;
          default: break;
        }
      }
      // Parquet stores 8 and 16 bit integers as 32 bit values, so the narrow types keep int_kind
      // Int32. Only UInt32 needs its own kind, as its upper half does not fit a signed 32 bit
      // value.
      if (width == 8) t.id = is_signed ? TypeId::Int8 : TypeId::UInt8;
      else if (width == 16) t.id = is_signed ? TypeId::Int16 : TypeId::UInt16;
      else if (width == 32 && !is_signed) { t.id = TypeId::UInt32; col.int_kind = IntKind::UInt32; }
      if (el.logical == Logical::Date || conv == kDate) t.id = TypeId::Date32;
      if ((el.logical == Logical::Time) || conv == kTimeMillis) { t.id = TypeId::Time32; t.unit = TimeUnit::Milli; }
      if (el.logical == Logical::Decimal || conv == kDecimal) { t.id = TypeId::Decimal; col.materializable = false; }
      break;
    }
    case PhysicalType::Int64: {
      col.int_kind = IntKind::Int64;
      t.id = TypeId::Int64;
      // Only the unsigned 64 bit annotation changes the type; other integer annotations on this
      // physical type leave it Int64.
      if ((has_int && el.int_bit_width == 64 && !el.int_signed) || (!has_int && conv == kUint64)) t.id = TypeId::UInt64;
      if (el.logical == Logical::Timestamp) {
        t.id = TypeId::Timestamp;
        t.unit = unit_from(el.logical_unit);
        if (el.adjusted_to_utc) t.timezone = "UTC";
      } else if (el.logical == Logical::None && (conv == kTimestampMillis || conv == kTimestampMicros)) {
        // The converted timestamp types carry no UTC flag and are taken as UTC. They count only
        // when no logical type is present, so a logical Timestamp that is not adjusted to UTC
        // keeps an empty timezone.
        t.id = TypeId::Timestamp;
        t.unit = conv == kTimestampMillis ? TimeUnit::Milli : TimeUnit::Micro;
        t.timezone = "UTC";
      }
      if (el.logical == Logical::Time || conv == kTimeMicros) {
        t.id = TypeId::Time64;
        // The logical unit wins when there is one; kTimeMicros alone implies microseconds.
        t.unit = el.logical == Logical::Time ? unit_from(el.logical_unit) : TimeUnit::Micro;
      }
      if (el.logical == Logical::Decimal || conv == kDecimal) { t.id = TypeId::Decimal; col.materializable = false; }
      break;
    }
    case PhysicalType::Int96:
      // Int96 is the old timestamp layout with nanosecond resolution; it gets no timezone.
      col.int_kind = IntKind::Int96;
      t.id = TypeId::Timestamp;
      t.unit = TimeUnit::Nano;
      break;
    case PhysicalType::Float:
      t.id = TypeId::Float32;
      break;
    case PhysicalType::Double:
      t.id = TypeId::Float64;
      break;
    case PhysicalType::ByteArray:
      // Text needs an annotation that says so. Bytes without one stay Binary, since nothing
      // promises that they are valid UTF-8.
      t.id = (el.logical == Logical::String || el.logical == Logical::Enum || el.logical == Logical::Json ||
              conv == kUtf8 || conv == kEnum || conv == kJson)
                 ? TypeId::Utf8
                 : TypeId::Binary;
      if (el.logical == Logical::Decimal || conv == kDecimal) { t.id = TypeId::Decimal; col.materializable = false; }
      break;
    case PhysicalType::FixedLenByteArray:
      t.id = TypeId::FixedSizeBinary;
      t.fixed_width = el.type_length;
      // Without a positive length there is no way to tell where one value ends and the next
      // begins.
      if (el.type_length <= 0) col.materializable = false;
      // These three replace the FixedSizeBinary id set above. The column is still listed with its
      // real type, but its values are not decoded.
      if (el.logical == Logical::Decimal || conv == kDecimal) { t.id = TypeId::Decimal; col.materializable = false; }
      if (el.logical == Logical::Float16) { t.id = TypeId::Float16; col.materializable = false; }
      if (conv == kInterval) { t.id = TypeId::Interval; col.materializable = false; }
      break;
  }
}

bool one_of(TypeId id, std::initializer_list<TypeId> ids) {
  for (auto x : ids) if (x == id) return true;
  return false;
}

// The embedded Arrow schema decides the type where it names one the stored data can
// give; otherwise the derived type stays.
void apply_arrow_type(const DataType& arrow, LeafColumn& col) {
  // A column that cannot be decoded keeps its derived type, whatever the Arrow schema says.
  if (!col.materializable) return;
  const DataType* value = &arrow;
  // For a dictionary type the first child holds the value type, and that is what gets compared
  // with the stored data. Whether a chunk really comes back dictionary-encoded is settled when it
  // is read.
  if (arrow.id == TypeId::Dictionary && !arrow.children.empty()) value = &arrow.children[0].type;
  switch (col.physical) {
    case PhysicalType::ByteArray:
      if (one_of(value->id, {TypeId::Utf8, TypeId::LargeUtf8, TypeId::Binary, TypeId::LargeBinary, TypeId::Utf8View,
                             TypeId::BinaryView})) {
        // Only the id is taken over; the other parts of the type go back to their defaults.
        col.type = DataType{};
        col.type.id = value->id;
      }
      break;
    case PhysicalType::Int32:
      // Narrow integers and dates share the 32 bit storage, so any of them can be adopted. Time32
      // must agree on the unit, because changing the label would not rescale the values.
      if (one_of(value->id, {TypeId::Int8, TypeId::Int16, TypeId::Int32, TypeId::UInt8, TypeId::UInt16, TypeId::UInt32,
                             TypeId::Date32}) ||
          (value->id == TypeId::Time32 && value->unit == col.type.unit)) {
        col.type = *value;
        // The kind must follow the new type, or the decoder would go on treating the values as the
        // derived type did.
        col.int_kind = value->id == TypeId::UInt32 ? IntKind::UInt32 : IntKind::Int32;
      }
      break;
    case PhysicalType::Int64:
      // These are different readings of the same 64 stored bits, so no unit comparison is made
      // here.
      if (one_of(value->id, {TypeId::Int64, TypeId::UInt64, TypeId::Date64})) {
        col.type = *value;
      } else if (one_of(value->id, {TypeId::Timestamp, TypeId::Time64, TypeId::Duration}) &&
                 (col.type.id == TypeId::Int64 || value->unit == col.type.unit)) {
        col.type = *value;
      }
      break;
    default:
      break;
  }
}

// Built only through create(), so a caller never holds a reader whose footer or schema failed its
// checks.
class ParquetReader final : public TableReader {
 public:
  static crv::Result<std::unique_ptr<TableReader>> create(std::unique_ptr<Source> source);

  FileFormat format() const override { return FileFormat::Parquet; }
  const Schema& schema() const override { return schema_; }
  std::size_t num_batches() const override { return meta_.row_groups.size(); }
  std::int64_t batch_num_rows(std::size_t batch_idx) const override {
    // An index past the end yields 0 here, while read_batch reports it as an error.
    return batch_idx < meta_.row_groups.size() ? meta_.row_groups[batch_idx].num_rows : 0;
  }
  std::int64_t num_rows() const override { return meta_.num_rows; }
  crv::Result<RecordBatch> read_batch(std::size_t batch_idx, const Projection& columns) override;

 private:
  ParquetReader() = default;
  crv::Status build_schema();

  std::unique_ptr<Source> source_;
  // Passed to each chunk decode, so calls to read_batch on one reader share it and must not
  // overlap.
  ChunkScratch scratch_;
  FileMeta meta_;
  Schema schema_;
  std::vector<LeafColumn> columns_;  // parallel to schema_.fields
  // Counts the leaves inside nested columns too, so it can exceed columns_.size(); it is the
  // number of chunks each row group must have.
  std::size_t num_leaves_ = 0;
};

crv::Result<std::unique_ptr<TableReader>> ParquetReader::create(std::unique_ptr<Source> source) {
  const std::uint64_t size = source->size();
  // The smallest possible layout is 4 bytes of magic at the start, then a 4 byte footer length and
  // 4 bytes of magic at the end.
  if (size < 12) return crv::fail("parquet: file of " + std::to_string(size) + " bytes is too small to be Parquet");
  std::string tail;
  // The last 8 bytes are the little-endian footer length followed by the magic.
  auto st = source->read(size - 8, 8, tail);
  if (!st) return crv::wrap("parquet: read footer", st.error());
  std::string_view magic = std::string_view(tail).substr(4);
  if (magic == "PARE") return crv::fail("parquet: encrypted footers are not supported");
  if (magic != "PAR1") return crv::fail("parquet: bad magic at the end of the file (not a Parquet file)");
  std::string head;
  st = source->read(0, 4, head);
  if (!st) return crv::wrap("parquet: read header", st.error());
  if (head != "PAR1") return crv::fail("parquet: bad magic at the start of the file (not a Parquet file)");
  std::uint32_t footer_len = load_le<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(tail.data()));
  // The subtraction cannot wrap, because size is at least 12 here. In a 100 byte file the footer
  // may take up to 88 bytes.
  if (footer_len > size - 12) {
    return crv::fail("parquet: footer length " + std::to_string(footer_len) + " exceeds the file (truncated file?)");
  }
  std::string footer;
  // The footer ends where the 8 byte tail begins: with 100 bytes and a footer of 20 it starts at
  // offset 72.
  st = source->read(size - 8 - footer_len, footer_len, footer);
  if (!st) return crv::wrap("parquet: read footer", st.error());
  auto meta = parse_file_meta(footer);
  if (!meta) return tl::unexpected(meta.error());
  if (meta->encrypted) return crv::fail("parquet: encrypted files are not supported");

  std::unique_ptr<ParquetReader> reader(new ParquetReader());
  reader->source_ = std::move(source);
  // The metadata must be in place before build_schema, which reads it from the member.
  reader->meta_ = std::move(*meta);
  st = reader->build_schema();
  if (!st) return tl::unexpected(st.error());
  for (std::size_t rg_idx = 0; rg_idx < reader->meta_.row_groups.size(); ++rg_idx) {
    const auto& rg = reader->meta_.row_groups[rg_idx];
    // read_batch indexes rg.columns by leaf_index without a bounds check and relies on this
    // equality.
    if (rg.columns.size() != reader->num_leaves_) {
      return crv::fail("parquet: row group " + std::to_string(rg_idx) + " has " + std::to_string(rg.columns.size()) +
                       " column chunks, the schema has " + std::to_string(reader->num_leaves_) + " columns");
    }
    if (rg.num_rows < 0) return crv::fail("parquet: row group " + std::to_string(rg_idx) + " has a negative row count");
  }
  return std::unique_ptr<TableReader>(std::move(reader));
}

// Turns the flattened schema list into columns_ and then schema_.fields. The fields are filled
// last, after the embedded Arrow schema has had its chance to change the types.
crv::Status ParquetReader::build_schema() {
  const auto& els = meta_.schema;
  if (els[0].num_children < 0) return crv::fail("parquet: schema root has a negative child count");
  // Element 0 is the root, so the first top-level column starts at 1. The walk moves idx past the
  // whole subtree it visits.
  std::size_t idx = 1;
  // Walks one subtree from els[idx], counting its leaves; returns false on a bad tree.
  auto walk = [&](auto&& self, std::size_t depth) -> bool {
    // Reached when a group claims more children than the list still holds, or when the nesting is
    // too deep.
    if (idx >= els.size() || depth > kMaxSchemaDepth) return false;
    const auto& el = els[idx++];
    if (el.num_children < 0) return false;
    if (el.num_children == 0) {
      // A node without children must carry a physical type; derive_type dereferences it without
      // checking.
      if (!el.type) return false;
      ++num_leaves_;
      return true;
    }
    for (std::int32_t c = 0; c < el.num_children; ++c) {
      if (!self(self, depth + 1)) return false;
    }
    return true;
  };
  for (std::int32_t top = 0; top < els[0].num_children; ++top) {
    if (idx >= els.size()) return crv::fail("parquet: schema lists fewer elements than its tree needs");
    // Both positions are saved before the walk moves them. If a struct of two leaves is followed
    // by an integer column, the struct gets leaf_index 0 and the integer 2, although the integer
    // is only the second entry in columns_.
    const std::size_t el_idx = idx;
    const std::size_t first_leaf = num_leaves_;
    if (!walk(walk, 0)) return crv::fail("parquet: malformed schema tree");
    const auto& el = els[el_idx];
    LeafColumn col;
    col.name = el.name;
    col.leaf_index = first_leaf;
    if (el.num_children == 0) {
      col.physical = *el.type;
      col.type_length = el.type_length;
      derive_type(el, col);
      const auto rep = el.repetition.value_or(Repetition::Required);
      // A repeated leaf outside any group is a list of its own element type. It is described as
      // such but not decoded.
      if (rep == Repetition::Repeated) {
        DataType list;
        list.id = TypeId::List;
        list.children.push_back(Field{el.name, col.type, false});
        col.type = std::move(list);
        col.materializable = false;
      }
      // An optional top-level leaf has definition level 1 for a value and 0 for null; a required
      // one has no nulls to mark.
      col.max_def = rep == Repetition::Optional ? 1 : 0;
    } else {
      const int conv = el.converted_type.value_or(-1);
      // A group is listed by its outer kind alone, without its children. One with neither a list
      // nor a map annotation is a struct.
      col.type.id = (el.logical == Logical::List || conv == kList)  ? TypeId::List
                    : (el.logical == Logical::Map || conv == kMap || conv == kMapKeyValue) ? TypeId::Map
                                                                                          : TypeId::Struct;
      col.materializable = false;
    }
    columns_.push_back(std::move(col));
  }
  // Leftover elements mean that the child counts and the list disagree, so the leaf numbering
  // could not be trusted to match the chunks.
  if (idx != els.size()) return crv::fail("parquet: schema has elements outside its tree");

  // The Arrow schema a writer embedded, when there is one and it reads.
  for (const auto& [key, value] : meta_.key_value) {
    // Each pair is kept as table metadata, including an Arrow schema that does not decode.
    schema_.metadata.emplace_back(key, value);
    if (key != "ARROW:schema") continue;
    auto decoded = base64_decode(value);
    // The embedded schema only refines types, so a broken one leaves the derived types in place
    // and does not fail the open.
    if (!decoded) continue;
    auto arrow = parse_schema_message(*decoded);
    if (!arrow) continue;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // The same position with the same name is tried first, which keeps columns with duplicate
      // names apart. The lookup by name covers a schema whose order differs.
      const Field* f = (i < arrow->schema.fields.size() && arrow->schema.fields[i].name == columns_[i].name)
                           ? &arrow->schema.fields[i]
                           : arrow->schema.find(columns_[i].name);
      if (f) apply_arrow_type(f->type, columns_[i]);
    }
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto& el_nullable = columns_[i].max_def > 0;
    // A column that is not decoded is reported as nullable, since its nulls are never examined.
    schema_.fields.push_back(Field{columns_[i].name, columns_[i].type, el_nullable || !columns_[i].materializable});
  }
  return {};
}

crv::Result<RecordBatch> ParquetReader::read_batch(std::size_t batch_idx, const Projection& names) {
  if (batch_idx >= meta_.row_groups.size()) {
    return crv::fail("parquet: batch " + std::to_string(batch_idx) + " does not exist (the file has " +
                     std::to_string(meta_.row_groups.size()) + ")");
  }
  const auto& rg = meta_.row_groups[batch_idx];
  const std::string context = "parquet: row group " + std::to_string(batch_idx);
  // A reader of the whole row group would fail on any chunk it cannot decompress, so
  // one such chunk fails the batch even when it is not projected.
  for (std::size_t column_idx = 0; column_idx < rg.columns.size(); ++column_idx) {
    const auto& chunk = rg.columns[column_idx];
    if (chunk.codec != kUncompressed && chunk.codec != kSnappy) {
      std::string path;
      for (const auto& part : chunk.path) path += (path.empty() ? "" : ".") + part;
      return crv::fail(context + ": column '" + path + "': compression codec " + std::string(codec_name(chunk.codec)) +
                       " is not supported");
    }
  }
  RecordBatch batch;
  batch.num_rows = rg.num_rows;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    // A name requested twice yields one column, at its first position in the projection.
    if (!seen.insert(name).second) continue;
    auto field_idx = schema_.index_of(name);
    // A name the file lacks is skipped without an error, so the batch can have fewer columns than
    // were requested.
    if (!field_idx) continue;
    const LeafColumn& col = columns_[*field_idx];
    Array array;
    if (!col.materializable) {
      // The placeholder has the right type and length but no values; callers must test
      // materialized before reading any.
      array.type = col.type;
      array.length = rg.num_rows;
      array.materialized = false;
    } else {
      // The chunk is found by leaf_index and not by field_idx, because nested columns ahead of it
      // take up several chunks.
      auto decoded = read_column_chunk(*source_, rg.columns[col.leaf_index], rg.num_rows, col, scratch_);
      if (!decoded) return crv::wrap(context + ": column '" + name + "'", decoded.error());
      array = std::move(*decoded);
    }
    batch.schema.fields.push_back(schema_.fields[*field_idx]);
    // The type is copied from the decoded array so that the batch schema describes the data it
    // actually carries.
    batch.schema.fields.back().type = array.type;  // a dictionary-encoded chunk says so
    batch.columns.push_back(std::move(array));
  }
  return batch;
}

}  // namespace

crv::Result<std::unique_ptr<TableReader>> open_parquet_source(std::unique_ptr<Source> source) {
  return ParquetReader::create(std::move(source));
}

}  // namespace columnar::detail
