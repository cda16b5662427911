#pragma once
// Plain data of the columnar readers: types, schemas, decoded columns and record
// batches. Both readers (Parquet and Arrow IPC) produce exactly these shapes, so a
// consumer handles one representation whatever file the rows came from.
#include <cstdint>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace columnar {

// Logical column types, named as Arrow names them. Parquet columns are mapped to the
// type an Arrow reader would give them (the embedded Arrow schema, when present,
// decides between variants such as Utf8 and LargeUtf8).
enum class TypeId : std::uint8_t {
  Null,
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,         // 32-bit offsets
  LargeUtf8,    // 64-bit offsets
  Binary,       // 32-bit offsets
  LargeBinary,  // 64-bit offsets
  Utf8View,
  BinaryView,
  FixedSizeBinary,
  Decimal,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  List,
  LargeList,
  ListView,
  LargeListView,
  FixedSizeList,
  Struct,
  Map,
  DenseUnion,
  SparseUnion,
  Dictionary,
  RunEndEncoded,
  Other,  // a type this library has no name for
};

enum class TimeUnit : std::uint8_t { Second, Milli, Micro, Nano };

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  // Timestamp, Time32/64, Duration: the unit. Timestamp: the time zone ("" = none).
  TimeUnit unit = TimeUnit::Micro;
  std::string timezone;
  // FixedSizeBinary / FixedSizeList: the byte or list width.
  std::int32_t fixed_width = 0;
  // Dictionary: the index type (one of the integer ids); the value type is children[0].
  TypeId index_type = TypeId::Int32;
  // Union: the type id of each child, parallel to children (0..n-1 when the file
  // gives none). List/Struct/Map/Union: the child fields.
  std::vector<std::int32_t> type_ids;
  std::vector<Field> children;

  bool is_integer() const;
  bool is_text() const;    // Utf8 or LargeUtf8
  bool is_binary() const;  // Binary or LargeBinary
  bool is_union() const { return id == TypeId::DenseUnion || id == TypeId::SparseUnion; }
  // "int64", "timestamp[us, tz=UTC]", "dictionary<int32, utf8>", ...
  std::string to_string() const;
};

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
};

using KeyValueMetadata = std::vector<std::pair<std::string, std::string>>;

struct Schema {
  std::vector<Field> fields;  // top-level columns, in file order
  KeyValueMetadata metadata;  // Parquet key-value metadata or Arrow custom metadata

  // Index of the first top-level field with this name (exact bytes).
  std::optional<std::size_t> index_of(std::string_view name) const;
  const Field* find(std::string_view name) const;
};

// One decoded column of a batch. Which value vector is filled depends on type.id:
//   Bool                                  -> bools (one byte per row, 0 or 1)
//   Int8..UInt64, Date*, Time*, Timestamp, Duration
//                                         -> ints (widened to 64 bits; UInt64 as its bit pattern)
//   Float16/Float32/Float64               -> doubles
//   Utf8, LargeUtf8, Binary, LargeBinary, Utf8View, BinaryView, FixedSizeBinary
//                                         -> offsets (length + 1 entries) into bytes
//   Dictionary                            -> indices (32 bits) holds the indices, dictionary the values
//   DenseUnion / SparseUnion              -> type_codes (per row), union_offsets (dense only),
//                                            children (one per union child, parallel to
//                                            type.children; sparse children have `length` rows)
// A column of a type the reader does not materialise (lists, structs, ...) comes back
// with its type and length but materialized == false and no values.
// Leaves the elements a resize adds uninitialised: decoders size a column
// and then write every value, and zero-filling first would touch each fresh
// page one more time.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() noexcept = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using ValueVector = std::vector<T, NoInitAllocator<T>>;

struct Array {
  DataType type;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  bool materialized = true;
  // Empty when no row is null; otherwise one byte per row, 1 = valid.
  std::vector<std::uint8_t> validity;

  ValueVector<std::uint8_t> bools;
  ValueVector<std::int64_t> ints;
  ValueVector<double> doubles;
  ValueVector<std::int64_t> offsets;
  ValueVector<std::int32_t> indices;
  std::string bytes;

  std::shared_ptr<const Array> dictionary;

  std::vector<std::int8_t> type_codes;
  std::vector<std::int32_t> union_offsets;
  std::vector<Array> children;

  bool is_valid(std::int64_t row_idx) const { return validity.empty() || validity[static_cast<std::size_t>(row_idx)] != 0; }
  bool is_null(std::int64_t row_idx) const { return !is_valid(row_idx); }
  // Bytes of row row_idx of a text/binary column (through the dictionary for a
  // Dictionary column). The row must be valid and in range; a null row gives "".
  std::string_view value_bytes(std::int64_t row_idx) const;
  // The union child and the row inside it that row row_idx of a union column selects;
  // nullopt when the row's type code names no child.
  std::optional<std::pair<const Array*, std::int64_t>> union_child(std::int64_t row_idx) const;
};

struct RecordBatch {
  Schema schema;  // the projected fields, in the order asked for (missing names left out)
  std::vector<Array> columns;  // parallel to schema.fields
  std::int64_t num_rows = 0;

  // The column named `name`, or nullptr when the batch has none.
  const Array* column(std::string_view name) const;
};

std::string_view type_name(TypeId id);

}  // namespace columnar
