/*
 * Decodes an Arrow schema from its flatbuffer form into an IpcSchema. parse_schema_message strips
 * the length prefix, checks that the message carries a schema and hands the table to
 * parse_schema_table, which walks the top-level fields; parse_field and parse_children then call
 * each other down the tree. Each field is kept twice, as a plain Field and as an IpcField that
 * also carries its dictionary id. A depth limit and a field budget shared by the whole walk bound
 * the work on malformed input, and errors travel up as values.
 */
#include "arrow_schema.hpp"

#include <string>

namespace columnar::detail {

namespace {

// Top-level fields have depth 0, so depth 32 is still accepted and 33 is refused.
constexpr int kMaxNesting = 32;
// Counts nested fields too, over one schema: the 10001st call of parse_field takes the budget to
// -1 and fails.
constexpr int kMaxFields = 10000;

// Type union ids of Schema.fbs.
enum ArrowType : std::uint8_t {
  // These numbers are stored in the files, so they must keep their values.
  kNone = 0, kNull = 1, kInt = 2, kFloatingPoint = 3, kBinary = 4, kUtf8 = 5, kBool = 6, kDecimal = 7,
  kDate = 8, kTime = 9, kTimestamp = 10, kInterval = 11, kList = 12, kStruct = 13, kUnion = 14,
  kFixedSizeBinary = 15, kFixedSizeList = 16, kMap = 17, kDuration = 18, kLargeBinary = 19,
  kLargeUtf8 = 20, kLargeList = 21, kRunEndEncoded = 22, kBinaryView = 23, kUtf8View = 24,
  kListView = 25, kLargeListView = 26,
};

TimeUnit unit_of(std::int16_t unit) {
  switch (unit) {
    case 0: return TimeUnit::Second;
    case 1: return TimeUnit::Milli;
    case 2: return TimeUnit::Micro;
    default: return TimeUnit::Nano;
  }
}

// Without a table the width is 0, which ends in TypeId::Other rather than a guess; parse_field
// relies on that to refuse dictionary indices that are not integers.
TypeId int_type(const std::optional<fb::Table>& t) {
  // Int { bitWidth: int; is_signed: bool }
  std::int32_t width = t ? t->scalar<std::int32_t>(0, 0) : 0;
  bool is_signed = t ? t->scalar<std::uint8_t>(1, 0) != 0 : false;
  switch (width) {
    case 8: return is_signed ? TypeId::Int8 : TypeId::UInt8;
    case 16: return is_signed ? TypeId::Int16 : TypeId::UInt16;
    case 32: return is_signed ? TypeId::Int32 : TypeId::UInt32;
    case 64: return is_signed ? TypeId::Int64 : TypeId::UInt64;
    default: return TypeId::Other;
  }
}

crv::Result<IpcField> parse_field(const fb::Table& f, int depth, int& budget);

crv::Status parse_children(const fb::Table& f, IpcField& out, int depth, int& budget) {
  auto kids = f.vector(5, 4);
  if (!kids) return {};
  for (std::uint32_t i = 0; i < kids->length; ++i) {
    auto child = fb::Table::table_at(*kids, i);
    if (!child) return crv::fail("arrow schema: bad child field");
    auto parsed = parse_field(*child, depth + 1, budget);
    if (!parsed) return tl::unexpected(parsed.error());
    // Copy first, then move: the line after this one empties parsed.
    out.field.type.children.push_back(parsed->field);
    out.children.push_back(std::move(*parsed));
  }
  return {};
}

// Reads the type, then the children, then the dictionary encoding, and the order matters: the
// union check needs the children, and the dictionary step wraps the finished type as its value
// type.
crv::Result<IpcField> parse_field(const fb::Table& f, int depth, int& budget) {
  if (depth > kMaxNesting) return crv::fail("arrow schema: fields nested too deeply");
  // Offsets may point back at a parent; the budget keeps such a schema from taking forever.
  if (--budget < 0) return crv::fail("arrow schema: too many fields");
  IpcField out;
  // Field { name: string; nullable: bool; type_type; type; dictionary; children; custom_metadata }
  out.field.name = std::string(f.string(0).value_or(""));
  out.field.nullable = f.scalar<std::uint8_t>(1, 0) != 0;
  auto type_type = f.scalar<std::uint8_t>(2, kNone);
  auto type = f.table(3);
  DataType& dt = out.field.type;
  switch (type_type) {
    case kNull: dt.id = TypeId::Null; break;
    case kInt: dt.id = int_type(type); break;
    case kFloatingPoint: {
      auto precision = type ? type->scalar<std::int16_t>(0, 0) : 0;
      dt.id = precision == 0 ? TypeId::Float16 : precision == 1 ? TypeId::Float32 : TypeId::Float64;
      break;
    }
    case kBinary: dt.id = TypeId::Binary; break;
    case kUtf8: dt.id = TypeId::Utf8; break;
    case kBool: dt.id = TypeId::Bool; break;
    // fixed_width is in bytes: a 256-bit decimal gives 32, and an absent width means 128 bits, so
    // 16.
    case kDecimal: dt.id = TypeId::Decimal; dt.fixed_width = type ? type->scalar<std::int32_t>(2, 128) / 8 : 16; break;
    case kDate: dt.id = (type && type->scalar<std::int16_t>(0, 1) == 0) ? TypeId::Date32 : TypeId::Date64; break;
    case kTime: {
      // The fallbacks passed to scalar are the format's defaults for omitted values and differ by
      // type: milliseconds for times and durations, seconds for timestamps.
      dt.unit = unit_of(type ? type->scalar<std::int16_t>(0, 1) : 1);
      dt.id = (type && type->scalar<std::int32_t>(1, 32) == 64) ? TypeId::Time64 : TypeId::Time32;
      break;
    }
    case kTimestamp:
      dt.id = TypeId::Timestamp;
      dt.unit = unit_of(type ? type->scalar<std::int16_t>(0, 0) : 0);
      if (type) dt.timezone = std::string(type->string(1).value_or(""));
      break;
    case kInterval: dt.id = TypeId::Interval; break;
    case kList: dt.id = TypeId::List; break;
    case kStruct: dt.id = TypeId::Struct; break;
    case kUnion: {
      dt.id = (type && type->scalar<std::int16_t>(0, 0) == 1) ? TypeId::DenseUnion : TypeId::SparseUnion;
      if (type) {
        if (auto ids = type->vector(1, 4)) {
          for (std::uint32_t i = 0; i < ids->length; ++i) {
            dt.type_ids.push_back(load_le<std::int32_t>(ids->buf->data + ids->pos + 4 * i));
          }
        }
      }
      break;
    }
    case kFixedSizeBinary: dt.id = TypeId::FixedSizeBinary; dt.fixed_width = type ? type->scalar<std::int32_t>(0, 0) : 0; break;
    case kFixedSizeList: dt.id = TypeId::FixedSizeList; dt.fixed_width = type ? type->scalar<std::int32_t>(0, 0) : 0; break;
    case kMap: dt.id = TypeId::Map; break;
    case kDuration: dt.id = TypeId::Duration; dt.unit = unit_of(type ? type->scalar<std::int16_t>(0, 1) : 1); break;
    case kLargeBinary: dt.id = TypeId::LargeBinary; break;
    case kLargeUtf8: dt.id = TypeId::LargeUtf8; break;
    case kLargeList: dt.id = TypeId::LargeList; break;
    case kRunEndEncoded: dt.id = TypeId::RunEndEncoded; break;
    case kBinaryView: dt.id = TypeId::BinaryView; break;
    case kUtf8View: dt.id = TypeId::Utf8View; break;
    case kListView: dt.id = TypeId::ListView; break;
    case kLargeListView: dt.id = TypeId::LargeListView; break;
    default: dt.id = TypeId::Other; break;
  }
  auto st = parse_children(f, out, depth, budget);
  if (!st) return tl::unexpected(st.error());
  // A union with three children and no ids gets 0, 1, 2.
  if (dt.is_union() && dt.type_ids.empty()) {
    for (std::size_t i = 0; i < dt.children.size(); ++i) dt.type_ids.push_back(static_cast<std::int32_t>(i));
  }
  if (dt.is_union() && dt.type_ids.size() != dt.children.size()) {
    return crv::fail("arrow schema: union '" + out.field.name + "' has " + std::to_string(dt.type_ids.size()) +
                     " type ids for " + std::to_string(dt.children.size()) + " children");
  }
  // DictionaryEncoding { id: long; indexType: Int; isOrdered: bool; dictionaryKind }
  if (auto dict = f.table(4)) {
    out.dictionary_id = dict->scalar<std::int64_t>(0, 0);
    if (out.dictionary_id < 0) return crv::fail("arrow schema: negative dictionary id");
    auto index = dict->table(1);
    TypeId index_type = index ? int_type(index) : TypeId::Int32;
    if (index_type == TypeId::Other) return crv::fail("arrow schema: dictionary index is not an integer type");
    // dt still refers to the field's own type, so it is copied into the value before being
    // replaced below. A Utf8 field with a signed 8-bit index ends as dictionary<int8, utf8>.
    // out.children keeps the children of the value type, which afterwards sit one level deeper
    // than dt.children.
    Field value{"", dt, out.field.nullable};
    DataType dict_type;
    dict_type.id = TypeId::Dictionary;
    dict_type.index_type = index_type;
    dict_type.children.push_back(std::move(value));
    dt = std::move(dict_type);
  }
  return out;
}

}  // namespace

crv::Result<IpcSchema> parse_schema_table(const fb::Table& schema) {
  IpcSchema out;
  // Schema { endianness: short; fields: [Field]; custom_metadata: [KeyValue]; features }
  out.big_endian = schema.scalar<std::int16_t>(0, 0) == 1;
  int budget = kMaxFields;
  if (auto fields = schema.vector(1, 4)) {
    for (std::uint32_t i = 0; i < fields->length; ++i) {
      auto f = fb::Table::table_at(*fields, i);
      if (!f) return crv::fail("arrow schema: bad field table");
      auto parsed = parse_field(*f, 0, budget);
      if (!parsed) return tl::unexpected(parsed.error());
      out.schema.fields.push_back(parsed->field);
      out.fields.push_back(std::move(*parsed));
    }
  }
  if (auto meta = schema.vector(2, 4)) {
    for (std::uint32_t i = 0; i < meta->length; ++i) {
      auto kv = fb::Table::table_at(*meta, i);
      // A bad entry stops the metadata but does not by itself refuse the schema; the buffer check
      // below has the last word.
      if (!kv) break;
      out.schema.metadata.emplace_back(std::string(kv->string(0).value_or("")), std::string(kv->string(1).value_or("")));
    }
  }
  // Checked after the walk, so damage recorded in the buffer by the reads above refuses the schema
  // instead of returning it partly read.
  if (schema.buffer()->bad) return crv::fail("arrow schema: corrupt flatbuffer");
  return out;
}

crv::Result<IpcSchema> parse_schema_message(std::string_view bytes) {
  Cursor cur(bytes);
  auto len = cur.le<std::uint32_t>();
  // The marker 0xFFFFFFFF means that the real length follows; without it the first word is the
  // length. Bytes FF FF FF FF 10 01 00 00 give 272.
  if (len == 0xFFFFFFFFu) len = cur.le<std::uint32_t>();
  // One test covers a short read of either word and a length past the end; bytes after the message
  // are ignored.
  if (cur.failed || len > cur.remaining()) return crv::fail("arrow schema message is truncated");
  fb::Buffer buf{cur.here(), len};
  auto msg = fb::Table::root(buf);
  if (!msg) return crv::fail("arrow schema message: corrupt flatbuffer");
  // Message { version: short; header_type: ubyte; header; bodyLength: long; custom_metadata }
  if (msg->scalar<std::uint8_t>(1, 0) != kHeaderSchema) return crv::fail("arrow schema message holds no schema");
  auto schema = msg->table(2);
  if (!schema) return crv::fail("arrow schema message: corrupt flatbuffer");
  return parse_schema_table(*schema);
}

}  // namespace columnar::detail
