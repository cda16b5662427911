/*
 * Names column types and finds columns and values inside decoded arrays. Lookups by name go
 * through Schema::index_of, whose position also selects the array in a RecordBatch, so `columns`
 * must keep the order of `schema.fields`. A miss comes back as an empty optional, a null pointer
 * or an empty view. The pointers and views returned on success borrow from the schema, array or
 * batch, which must outlive them and stay unchanged.
 */
#include "columnar/types.hpp"

namespace columnar {

bool DataType::is_integer() const {
  switch (id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
      return true;
    default:
      return false;
  }
}

bool DataType::is_text() const { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }
bool DataType::is_binary() const { return id == TypeId::Binary || id == TypeId::LargeBinary; }

std::string_view type_name(TypeId id) {
  switch (id) {
    case TypeId::Null: return "null";
    case TypeId::Bool: return "bool";
    case TypeId::Int8: return "int8";
    case TypeId::Int16: return "int16";
    case TypeId::Int32: return "int32";
    case TypeId::Int64: return "int64";
    case TypeId::UInt8: return "uint8";
    case TypeId::UInt16: return "uint16";
    case TypeId::UInt32: return "uint32";
    case TypeId::UInt64: return "uint64";
    case TypeId::Float16: return "halffloat";
    case TypeId::Float32: return "float";
    case TypeId::Float64: return "double";
    case TypeId::Utf8: return "utf8";
    case TypeId::LargeUtf8: return "large_utf8";
    case TypeId::Binary: return "binary";
    case TypeId::LargeBinary: return "large_binary";
    case TypeId::Utf8View: return "utf8_view";
    case TypeId::BinaryView: return "binary_view";
    case TypeId::FixedSizeBinary: return "fixed_size_binary";
    case TypeId::Decimal: return "decimal";
    case TypeId::Date32: return "date32";
    case TypeId::Date64: return "date64";
    case TypeId::Time32: return "time32";
    case TypeId::Time64: return "time64";
    case TypeId::Timestamp: return "timestamp";
    case TypeId::Duration: return "duration";
    case TypeId::Interval: return "interval";
    case TypeId::List: return "list";
    case TypeId::LargeList: return "large_list";
    case TypeId::ListView: return "list_view";
    case TypeId::LargeListView: return "large_list_view";
    case TypeId::FixedSizeList: return "fixed_size_list";
    case TypeId::Struct: return "struct";
    case TypeId::Map: return "map";
    case TypeId::DenseUnion: return "dense_union";
    case TypeId::SparseUnion: return "sparse_union";
    case TypeId::Dictionary: return "dictionary";
    case TypeId::RunEndEncoded: return "run_end_encoded";
    case TypeId::Other: return "other";
  }
  return "other";
}

namespace {
std::string_view unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "ms";
    case TimeUnit::Micro: return "us";
    case TimeUnit::Nano: return "ns";
  }
  return "?";
}
}  // namespace

// Builds the type name plus its parameters, recursing through children: timestamp[us, tz=UTC],
// dictionary<int32, utf8>, list<item: int32>. The fixture tests compare this text with their
// manifest, so a change in spacing or brackets breaks them.
std::string DataType::to_string() const {
  std::string out(type_name(id));
  switch (id) {
    case TypeId::Timestamp:
      out += "[";
      out += unit_name(unit);
      if (!timezone.empty()) out += ", tz=" + timezone;
      out += "]";
      break;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration:
      out += "[";
      out += unit_name(unit);
      out += "]";
      break;
    case TypeId::Dictionary:
      out += "<";
      out += type_name(index_type);
      out += ", ";
      out += children.empty() ? std::string("?") : children[0].type.to_string();
      out += ">";
      break;
    default:
      if (!children.empty()) {
        out += "<";
        for (std::size_t i = 0; i < children.size(); ++i) {
          if (i) out += ", ";
          out += children[i].name + ": " + children[i].type.to_string();
        }
        out += ">";
      }
      break;
  }
  return out;
}

// With duplicate names the first field wins; later ones can be reached by position only.
std::optional<std::size_t> Schema::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

const Field* Schema::find(std::string_view name) const {
  auto idx = index_of(name);
  return idx ? &fields[*idx] : nullptr;
}

// An empty view can mean a null, a row out of range, unusable offsets or a value that is truly
// empty, so callers that care must ask is_null as well. With offsets {0, 3, 3, 5}, row 1 is empty
// and row 2 is bytes 3 and 4.
std::string_view Array::value_bytes(std::int64_t row_idx) const {
  if (row_idx < 0 || row_idx >= length || is_null(row_idx)) return {};
  if (type.id == TypeId::Dictionary) {
    if (!dictionary || static_cast<std::size_t>(row_idx) >= indices.size()) return {};
    std::int64_t key = indices[static_cast<std::size_t>(row_idx)];
    // The nested call checks the key against the dictionary's own length and nulls, so a negative
    // or too large key ends as an empty view.
    return dictionary->value_bytes(key);
  }
  if (static_cast<std::size_t>(row_idx) + 1 >= offsets.size()) return {};
  auto begin = static_cast<std::size_t>(offsets[static_cast<std::size_t>(row_idx)]);
  auto end = static_cast<std::size_t>(offsets[static_cast<std::size_t>(row_idx) + 1]);
  // A negative offset becomes a huge number in the cast to size_t, so these two comparisons reject
  // it as well.
  if (begin > end || end > bytes.size()) return {};
  return std::string_view(bytes).substr(begin, end - begin);
}

// Finds the child array and row that hold a union row's value. The type code is looked up in
// type_ids, not used as a child position: with type_ids {5, 7}, code 7 selects child 1.
std::optional<std::pair<const Array*, std::int64_t>> Array::union_child(std::int64_t row_idx) const {
  if (!type.is_union() || row_idx < 0 || static_cast<std::size_t>(row_idx) >= type_codes.size()) return std::nullopt;
  std::int8_t code = type_codes[static_cast<std::size_t>(row_idx)];
  for (std::size_t child_idx = 0; child_idx < type.type_ids.size() && child_idx < children.size(); ++child_idx) {
    if (type.type_ids[child_idx] != code) continue;
    // Sparse children run parallel to the union, so the row number carries over; dense children
    // are packed, and union_offsets gives the row.
    std::int64_t child_row = row_idx;
    if (type.id == TypeId::DenseUnion) {
      if (static_cast<std::size_t>(row_idx) >= union_offsets.size()) return std::nullopt;
      child_row = union_offsets[static_cast<std::size_t>(row_idx)];
    }
    if (child_row < 0 || child_row >= children[child_idx].length) return std::nullopt;
    return std::make_pair(&children[child_idx], child_row);
  }
  return std::nullopt;
}

const Array* RecordBatch::column(std::string_view name) const {
  auto idx = schema.index_of(name);
  // A schema longer than `columns` gives null here, not an index past the end.
  if (!idx || *idx >= columns.size()) return nullptr;
  return &columns[*idx];
}

}  // namespace columnar
