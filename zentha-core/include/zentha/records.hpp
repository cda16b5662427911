#pragma once
// The store's shared vocabulary: typed leaf values and their display texts,
// the folded instance record and its JSON form, the instance key, the scan
// filter and key normalisation.
#include <cstdint>
#include <cstring>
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

// A text kept with its length just before its first byte, so that one
// pointer is the whole reference: the byte before the text is its length, or
// 255, and then the 8 bytes before that byte hold it. Null is the empty text.
class TextRef {
 public:
  static constexpr unsigned char kLong = 0xFF;

  TextRef() = default;
  const char* data() const { return p_ ? p_ : ""; }
  std::size_t size() const {
    if (!p_) return 0;
    const auto b = static_cast<unsigned char>(p_[-1]);
    if (b != kLong) return b;
    std::uint64_t n;
    std::memcpy(&n, p_ - 1 - sizeof n, sizeof n);
    return static_cast<std::size_t>(n);
  }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  friend bool operator==(TextRef a, std::string_view b) { return a.view() == b; }
  friend bool operator==(TextRef a, TextRef b) { return a.view() == b.view(); }

  // Bytes the length of a text of n bytes takes.
  static constexpr std::size_t header_size(std::size_t n) { return n < kLong ? 1 : 1 + sizeof(std::uint64_t); }
  // Writes the length of a text of n bytes at `at`; the text goes to the
  // place returned, which reads back as a TextRef through at().
  static char* place(char* at, std::size_t n) {
    if (n < kLong) {
      at[0] = static_cast<char>(n);
      return at + 1;
    }
    const std::uint64_t len = n;
    std::memcpy(at, &len, sizeof len);
    at[sizeof len] = static_cast<char>(kLong);
    return at + 1 + sizeof len;
  }
  static TextRef at(const char* text) {
    TextRef r;
    r.p_ = text;
    return r;
  }

 private:
  friend class LeafRecord;
  const char* p_ = nullptr;
};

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
  // The same, kept with their lengths (TextRef).
  TextRef add_ref(std::string_view text);
  TextRef join_ref(std::string_view a, char sep, std::string_view b);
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

// A leaf's petiole and branch; leaves share them (most records have the
// same few pairs).
struct LeafNames {
  TextRef petiole;
  TextRef of_branch;
};

// The compact forms of a ProcessedInstance that snapshots hold: texts are
// TextRefs and lists point into the InstanceStore that owns them. Same
// fields, same JSON.
struct LeafMetaRef {
  std::string_view of_branch;
  std::span<const TextRef> values;
};

// One leaf in 16 bytes: its names, and its one value in place, or else (when
// it has none or several) a pointer to its list, whose first slot is the
// count. Binds like the leaf table's pairs: `const auto& [petiole, leaf]`
// gives the petiole and a LeafMetaRef.
class LeafRecord {
 public:
  LeafRecord() = default;
  static LeafRecord one(const LeafNames* names, TextRef value) {
    LeafRecord l;
    l.names_ = names;
    l.value_ = value;
    return l;
  }
  // `list` is the count slot, followed by the values.
  static LeafRecord many(const LeafNames* names, const TextRef* list) {
    LeafRecord l;
    l.names_ = names;
    l.value_.p_ = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(list) | kList);
    return l;
  }
  // A list's count slot.
  static TextRef count_slot(std::size_t count) {
    TextRef r;
    r.p_ = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(count));
    return r;
  }

  std::string_view petiole() const { return names_->petiole; }
  std::string_view of_branch() const { return names_->of_branch; }
  const LeafNames& names() const { return *names_; }
  std::span<const TextRef> values() const {
    const auto bits = reinterpret_cast<std::uintptr_t>(value_.p_);
    if (!(bits & kList)) return {&value_, 1};
    const auto* list = reinterpret_cast<const TextRef*>(bits & ~kList);
    if (!list) return {};
    return {list + 1, static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(list->p_))};
  }
  LeafMetaRef meta() const { return {of_branch(), values()}; }

  template <std::size_t I>
  auto get() const {
    if constexpr (I == 0)
      return petiole();
    else
      return meta();
  }

 private:
  static constexpr std::uintptr_t kList = std::uintptr_t{1} << (sizeof(std::uintptr_t) * 8 - 1);
  const LeafNames* names_ = nullptr;
  TextRef value_;
};

void append_leaf_table_json(std::string& out, std::span<const LeafRecord> leaves);

// The optional texts the scan never sets.
struct InstanceExtras {
  std::optional<std::string_view> id_of_branch;
  std::optional<std::string_view> created_by_staff_id;
  std::optional<std::string_view> edited_by_staff_id;
  std::optional<std::string_view> created_at;
};

// The builders (InstanceStore::from_owned, scan::build_store) set the fields;
// everyone else reads through the accessors.
struct InstanceRecord {
  TextRef key_;  // instance type "-" instance id
  const LeafRecord* leaves_ = nullptr;
  const TextRef* order_ = nullptr;
  const InstanceExtras* extras_ = nullptr;  // none: the three absent, createdAt = timestamp
  std::int64_t version_ = 0;
  std::int64_t created_at_ms_ = 0;
  TextRef timestamp_;
  std::uint32_t type_len_ = 0;
  std::uint32_t leaf_count_ = 0;
  std::uint32_t order_count_ = 0;
  bool has_timestamp_ = false;
  bool has_created_at_ms_ = false;

  std::string_view key_view() const { return key_; }
  std::string_view instance_type() const { return key_view().substr(0, type_len_); }
  std::string_view instance_id() const { return key_view().substr(type_len_ + 1); }
  std::span<const LeafRecord> leaf_values() const { return {leaves_, leaf_count_}; }
  std::span<const TextRef> petiole_order() const { return {order_, order_count_}; }
  std::int64_t version() const { return version_; }
  std::optional<std::string_view> timestamp() const {
    return has_timestamp_ ? std::optional<std::string_view>(timestamp_) : std::nullopt;
  }
  std::optional<std::int64_t> created_at_ms() const {
    return has_created_at_ms_ ? std::optional<std::int64_t>(created_at_ms_) : std::nullopt;
  }
  std::optional<std::string_view> id_of_branch() const { return extras_ ? extras_->id_of_branch : std::nullopt; }
  std::optional<std::string_view> created_by_staff_id() const {
    return extras_ ? extras_->created_by_staff_id : std::nullopt;
  }
  std::optional<std::string_view> edited_by_staff_id() const {
    return extras_ ? extras_->edited_by_staff_id : std::nullopt;
  }
  std::optional<std::string_view> created_at() const { return extras_ ? extras_->created_at : timestamp(); }

  const LeafRecord* leaf(std::string_view petiole) const;
  std::string key() const { return std::string(key_view()); }
  // The same bytes as ProcessedInstance::append_json of the same record.
  void append_json(std::string& out) const;
  ProcessedInstance to_owned() const;
};

// Owns a list of InstanceRecords and everything they refer to. Moving it keeps
// every pointer valid; it cannot be copied.
struct InstanceStore {
  TextArena texts;
  std::vector<InstanceRecord, BigAlloc<InstanceRecord>> records;
  std::vector<LeafRecord, BigAlloc<LeafRecord>> leaves;
  std::vector<TextRef, BigAlloc<TextRef>> lists;  // value lists of leaves without exactly one value
  std::vector<TextRef> orders;  // petiole orders, shared by the records that have the same
  std::deque<LeafNames> names;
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

template <>
struct std::tuple_size<zentha::LeafRecord> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, zentha::LeafRecord> {
  using type = std::string_view;
};
template <>
struct std::tuple_element<1, zentha::LeafRecord> {
  using type = zentha::LeafMetaRef;
};
