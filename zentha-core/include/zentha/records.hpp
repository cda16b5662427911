#pragma once
// The store's shared vocabulary: typed leaf values and their display texts,
// the folded instance record and its JSON form, the instance key, the scan
// filter and key normalisation.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zentha/json.hpp"
#include "zentha/big_alloc.hpp"

namespace zentha {

struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// Alternatives in the order of the fragment files' value-type codes 0..5.
class LeafValue {
 public:
  using Variant = std::variant<std::int64_t, double, bool, std::string, Bytes, std::monostate>;

  LeafValue() : v_(std::monostate{}) {}
  static LeafValue Int(std::int64_t x) { return LeafValue(Variant(std::in_place_index<0>, x)); }
  static LeafValue Float(double x) { return LeafValue(Variant(std::in_place_index<1>, x)); }
  static LeafValue Bool(bool x) { return LeafValue(Variant(std::in_place_index<2>, x)); }
  static LeafValue Str(std::string x) { return LeafValue(Variant(std::in_place_index<3>, std::move(x))); }
  static LeafValue ByteString(std::string x) { return LeafValue(Variant(std::in_place_index<4>, Bytes{std::move(x)})); }
  static LeafValue Null() { return LeafValue(); }

  std::size_t code() const { return v_.index(); }
  const Variant& get() const { return v_; }

  // None for Null and for an empty Str.
  std::optional<std::string> to_display_string() const;

 private:
  explicit LeafValue(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// Shortest text that reads back as the same double, positional (no exponent);
// "NaN", "inf", "-inf" for the special values.
std::string format_float(double value);

// "%Y-%m-%dT%H:%M:%S.ffffffZ" in UTC; empty when the instant has no calendar
// date (outside the supported years, or a negative count that is not a whole
// number of seconds).
std::string format_micros_to_timestamp(std::int64_t micros);

struct ProcessedLeafMeta {
  std::string of_branch;
  std::vector<std::string> values;
  friend bool operator==(const ProcessedLeafMeta&, const ProcessedLeafMeta&) = default;
};

// Petiole name -> leaf, in the instance's leaf order (names are distinct).
using LeafTable = std::vector<std::pair<std::string, ProcessedLeafMeta>>;

struct ProcessedInstance {
  std::string instance_type;
  std::string instance_id;
  LeafTable leaf_values;
  std::vector<std::string> petiole_order;
  std::optional<std::string> id_of_branch;
  std::int64_t version = 0;
  std::optional<std::string> created_by_staff_id;
  std::optional<std::string> edited_by_staff_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> created_at;
  std::optional<std::int64_t> created_at_ms;

  const ProcessedLeafMeta* leaf(std::string_view petiole) const;
  std::string key() const;

  // Compact JSON, keys in record order; absent texts are null, an absent
  // created_at_ms is left out.
  void append_json(std::string& out) const;
  std::string to_json_string() const;
  Json to_json() const;

  friend bool operator==(const ProcessedInstance&, const ProcessedInstance&) = default;
};

void append_leaf_table_json(std::string& out, const LeafTable& leaves);

// Owns texts that others refer to by view: chunks that never move, so views
// stay valid when the arena is moved or absorbed into another one.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept { swap(other); }
  TextArena& operator=(TextArena&& other) noexcept {
    TextArena gone(std::move(other));
    swap(gone);
    return *this;
  }
  void swap(TextArena& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(cur_, other.cur_);
    std::swap(left_, other.left_);
    std::swap(bytes_, other.bytes_);
  }
  std::string_view add(std::string_view text);
  // Two texts joined by one character, stored as one.
  std::string_view join(std::string_view a, char sep, std::string_view b);
  // Takes over other's chunks; views into them stay valid.
  void absorb(TextArena&& other);
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
  char* reserve(std::size_t n);
};

// The compact form of a ProcessedInstance that snapshots hold: every text is
// a view and the lists are spans into the InstanceStore that owns them. Same
// fields, same JSON.
struct LeafMetaRef {
  std::string_view of_branch;
  std::span<const std::string_view> values;
};

// Binds like the leaf table's pairs: `const auto& [petiole, leaf]`.
struct LeafRecord {
  std::string_view petiole;
  LeafMetaRef meta;
};

void append_leaf_table_json(std::string& out, std::span<const LeafRecord> leaves);

// The optional texts the scan never sets.
struct InstanceExtras {
  std::optional<std::string_view> id_of_branch;
  std::optional<std::string_view> created_by_staff_id;
  std::optional<std::string_view> edited_by_staff_id;
  std::optional<std::string_view> created_at;
};

struct InstanceRecord {
  std::string_view instance_type;
  std::string_view instance_id;
  std::span<const LeafRecord> leaf_values;
  std::span<const std::string_view> petiole_order;
  std::int64_t version = 0;
  std::optional<std::string_view> timestamp;
  std::optional<std::int64_t> created_at_ms;
  const InstanceExtras* extras = nullptr;  // none: the three absent, createdAt = timestamp

  std::optional<std::string_view> id_of_branch() const { return extras ? extras->id_of_branch : std::nullopt; }
  std::optional<std::string_view> created_by_staff_id() const {
    return extras ? extras->created_by_staff_id : std::nullopt;
  }
  std::optional<std::string_view> edited_by_staff_id() const {
    return extras ? extras->edited_by_staff_id : std::nullopt;
  }
  std::optional<std::string_view> created_at() const { return extras ? extras->created_at : timestamp; }

  const LeafMetaRef* leaf(std::string_view petiole) const;
  std::string key() const;
  // The same bytes as ProcessedInstance::append_json of the same record.
  void append_json(std::string& out) const;
  ProcessedInstance to_owned() const;
};

// Owns a list of InstanceRecords and everything they refer to. Moving it keeps
// every view and span valid; it cannot be copied.
struct InstanceStore {
  TextArena texts;
  std::vector<InstanceRecord, BigAlloc<InstanceRecord>> records;
  std::vector<std::string_view, BigAlloc<std::string_view>> keys;  // instance key of each record
  std::vector<LeafRecord, BigAlloc<LeafRecord>> leaves;
  std::vector<std::string_view, BigAlloc<std::string_view>> strings;  // leaf values and petiole orders
  std::vector<std::string_view> orders;  // petiole orders shared by several records
  std::deque<InstanceExtras> extras;

  InstanceStore() = default;
  InstanceStore(InstanceStore&&) noexcept = default;
  InstanceStore& operator=(InstanceStore&&) noexcept = default;

  static InstanceStore from_owned(const std::vector<ProcessedInstance>& instances);
  std::vector<ProcessedInstance> to_owned() const;
  // Heap bytes held (texts and lists), for figures.
  std::size_t bytes() const;
};

// Instance key: type, "-", id. Never split again.
std::string instance_key(std::string_view instance_type, std::string_view instance_id);

// Only ASCII letters and digits remain, letters lower-cased.
std::string normalize_key(std::string_view text);

struct ScanFilter {
  std::optional<std::string> instance_type;
  std::optional<std::string> instance_id;
  std::optional<std::string> of_branch;
  std::optional<std::string> value;

  bool empty() const { return !instance_type && !instance_id && !of_branch && !value; }
};

}  // namespace zentha
