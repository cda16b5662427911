/*
 * Reads a directory's Parquet and IPC files batch by batch and folds their rows into one record
 * per instance, with leaves that hold distinct display texts. The fold keeps the highest version
 * it meets of each instance, so rows have to reach a table in read order. Records, leaves, values
 * and names sit in flat pools linked by index, with their texts in an arena that passes on to the
 * finished store. With one worker a single table takes each batch in turn; with more, rows are
 * split by key hash over several tables, and the records' creation positions restore the serial
 * order. The last step drops archived records and lays the rest out in contiguous arrays that
 * point into each other.
 */
#include "zentha/scan.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include <mutex>
#include <optional>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "columnar/reader.hpp"
#include "zentha/store.hpp"

namespace zentha::scan {
namespace fs = std::filesystem;
using columnar::Array;
using columnar::RecordBatch;
using columnar::TypeId;

namespace {

// A record with a leaf of this petiole is left out of the store when one of the leaf's values is
// "true" in any letter case; see build_store_from.
constexpr std::string_view kArchivedLeaf = "__flat___isArchived";

// Folds A to Z alone, whatever the locale; bytes outside that range must match exactly.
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

// The whole text must be an optional sign followed by digits. An empty text, a lone sign, a stray
// character or a value outside 64 bits gives nullopt.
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
    // Tests before multiplying, since signed overflow is undefined. With v at -922337203685477580,
    // the digit 8 has the limit -922337203685477580 and passes, giving INT64_MIN; the digit 9 has
    // the limit -922337203685477579 and is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign is
    // refused here.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// The syntax is checked by hand before from_chars runs, because from_chars takes no leading plus,
// stops quietly at trailing text and knows spellings of its own for special values. The sign is
// taken off first, so "+-5" fails for want of a digit.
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
  // "5." and ".5" pass this test, while "." and "e5" do not.
  if (mant == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
    // from_chars would read "1e" as 1 and leave the "e" behind; here a bare exponent refuses the
    // whole text.
    if (exp == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as a correctly rounded
    // conversion does.
    std::string copy(body);
    // from_chars leaves v untouched when the result is out of range, and strtod needs a terminated
    // string, which a view does not promise.
    v = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is put back last, so "-0" gives negative zero.
  return neg ? -v : v;
}

// Gives -1 for everything outside the alphabet, '=' included, which is how decode_base64 refuses
// padding in the wrong place.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// build_store_from divides timestamps by 1000 to get milliseconds, so a column in another unit
// must not get through. Such a column is treated like a missing one.
bool is_timestamp_micros(const Array* a) {
  return a && a->materialized && a->type.id == TypeId::Timestamp && a->type.unit == columnar::TimeUnit::Micro;
}

// A column of the wrong type becomes nullptr, the same as an absent one, so readers of the result
// need one null test for both cases.
const Array* typed_col(const RecordBatch& batch, std::string_view name, TypeId id) {
  const Array* a = batch.column(name);
  return a && a->materialized && a->type.id == id ? a : nullptr;
}

// The columns of one batch, resolved once.
struct BatchColumns {
  // These pointers borrow from the batch, which must outlive this object. Without object_key or
  // instance_id fold_rows skips the whole batch; the other columns may be null and then read as
  // missing cells.
  const Array* object_key;
  const Array* instance_id;
  const Array* version;
  const Array* timestamp;
  const Array* petiole;
  const Array* branch;
  // Set by the presence of value_type in the schema, whatever its type. If that column is not
  // Int8, the batch still counts as layout A and each code reads as missing.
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

  // A missing column and a null cell look the same to the caller, who picks the default. It serves
  // versions, type codes and timestamps, which are all read from ints.
  std::optional<std::int64_t> int_at(const Array* a, std::int64_t row) const {
    if (!a || a->is_null(row)) return std::nullopt;
    return a->ints[static_cast<std::size_t>(row)];
  }

  // Brings both layouts to one LeafValue. A layout B batch without a usable union column gives
  // Null for each row.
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

// The row's display text: a view of the column itself for plain texts (the
// common case), else formatted into scratch.
std::optional<std::string_view> display_for_ingest(const BatchColumns& cols, std::int64_t row,
                                                   std::string& scratch) {
  if (cols.layout_a) {
    auto text = str_at(cols.value_str, row);
    if (!text) return std::nullopt;
    // A missing code counts as 5, the same default as in decode_flat_value, which turns it into
    // Null further down.
    std::int64_t code = 5;
    if (auto c = cols.int_at(cols.value_type, row)) code = static_cast<std::int8_t>(*c);
    // These are the codes that decode_flat_value turns into plain strings: 3 and whatever lies
    // outside 0 to 5. Code 7 with the text "abc" thus returns the column's own bytes without a
    // copy. The two functions must agree on this set.
    if (code == 3 || code < 0 || code > 5) {
      if (text->empty()) return std::nullopt;
      return *text;
    }
  } else if (cols.value) {
    const Array& column = *cols.value;
    // The row is checked against type_codes before it is used as an index. A string row that fails
    // one of the tests below falls through to the general decoder.
    if (row >= 0 && static_cast<std::size_t>(row) < column.type_codes.size() &&
        column.type_codes[static_cast<std::size_t>(row)] == 3) {
      auto child = column.union_child(row);
      if (child) {
        const auto& [arr, at] = *child;
        if (arr->materialized && arr->type.id == TypeId::LargeUtf8 && at >= 0 && at < arr->length &&
            !arr->is_null(at)) {
          std::string_view text = arr->value_bytes(at);
          if (text.empty()) return std::nullopt;
          return text;
        }
      }
    }
  }
  std::optional<std::string> shown = cols.decode_leaf_for_ingest(row).to_display_string();
  if (!shown) return std::nullopt;
  // The returned view points into scratch and lasts until the next call that reuses it.
  // add_row_value hands it to add_value, which copies a new text into the arena, before the next
  // row is read.
  scratch = std::move(*shown);
  return std::string_view(scratch);
}

// The table's name ids of a text column's rows (a missing text is ""). A
// dictionary column's values are looked up once each per batch.
class NameIds {
 public:
  // For a dictionary column ids_ gets one slot per dictionary entry, with kNone meaning not looked
  // up yet. For other columns it stays empty and at() interns on each call. The ids belong to this
  // one table and must not be used with another.
  NameIds(FoldTable& table, const Array* col) : table_(table), col_(col) {
    if (col && col->type.id == TypeId::Dictionary && col->dictionary)
      ids_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, col->dictionary->length)), FoldTable::kNone);
  }
  std::uint32_t at(std::int64_t row) {
    // ids_ is filled only for a non-null column, so col_ can be dereferenced here without a test
    // of its own.
    if (!ids_.empty() && !col_->is_null(row)) {
      const std::int64_t k = col_->indices[static_cast<std::size_t>(row)];
      // An index outside the dictionary skips the cache; str_at then finds no text and the row
      // gets the id of "".
      if (k >= 0 && static_cast<std::size_t>(k) < ids_.size()) {
        std::uint32_t& id = ids_[static_cast<std::size_t>(k)];
        if (id == FoldTable::kNone) id = table_.intern(str_at(col_, row).value_or(std::string_view{}));
        return id;
      }
    }
    return table_.intern(str_at(col_, row).value_or(std::string_view{}));
  }

 private:
  FoldTable& table_;
  const Array* col_;
  std::vector<std::uint32_t> ids_;
};

// A row without display text adds nothing, though its record already exists, so a record can end
// up with no leaves. The petiole decides which leaf a value joins.
void add_row_value(FoldTable& table, std::uint32_t rec, const BatchColumns& cols, std::int64_t row,
                   std::string& scratch, NameIds& petioles, NameIds& branches) {
  auto display = display_for_ingest(cols, row, scratch);
  if (!display) return;
  const std::uint32_t petiole = petioles.at(row);
  std::uint32_t leaf = table.find_leaf(rec, petiole);
  // of_branch is taken from the row that creates the leaf; later rows of the same petiole do not
  // change it.
  if (leaf == FoldTable::kNone) leaf = table.add_leaf(rec, petiole, branches.at(row));
  table.add_value(leaf, *display);
}

// Up to this many leaves in a record, or values in a leaf, are searched by walking their list. The
// 25th entry puts the whole list into a hash index, which is used from then on.
constexpr std::uint32_t kSideIndexAbove = 24;

// Room for `more` elements, growing geometrically.
template <class Vec>
void grow_for(Vec& v, std::size_t more) {
  // Reserving the exact need on every batch could reallocate every time. With size and capacity at
  // 100 and 10 more wanted, this reserves 200, so the next batches find room.
  if (v.size() + more > v.capacity()) v.reserve(std::max(v.size() + more, v.capacity() * 2));
}

// Ties a text's hash to the record owner or leaf it belongs to, so that one shared index can serve
// all lists. Adding 1 makes id 0 change the hash too. Collisions remain possible, so lookups
// compare the id and the text as well.
std::uint64_t mix(std::uint64_t h, std::uint32_t id) {
  h ^= (static_cast<std::uint64_t>(id) + 1) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 31;
  return h * 0xBF58476D1CE4E5B9ull;
}

}  // namespace

// Accepts plain text and dictionaries of text, both of which str_at can read. A column that was
// not materialized counts as missing.
const Array* get_str_col(const RecordBatch& batch, std::string_view name) {
  const Array* a = batch.column(name);
  if (!a || !a->materialized) return nullptr;
  if (a->type.is_text()) return a;
  if (a->type.id == TypeId::Dictionary && a->dictionary && a->dictionary->type.is_text()) return a;
  return nullptr;
}

// The result is a view into the column's memory. A null column, a null cell, a dictionary index
// out of range and a null dictionary entry all give nullopt, but the row itself must be in range.
std::optional<std::string_view> str_at(const Array* col, std::int64_t row) {
  if (!col || col->is_null(row)) return std::nullopt;
  if (col->type.id == TypeId::Dictionary) {
    const Array& dict = *col->dictionary;
    std::int64_t k = col->indices[static_cast<std::size_t>(row)];
    if (k < 0 || k >= dict.length || dict.is_null(k)) return std::nullopt;
  }
  return col->value_bytes(row);
}

// Strict decoding: the length must be a multiple of 4, padding may stand only at the very end, and
// leftover bits must be zero. Thus "TWE=" gives "Ma", while "TWF=" is refused because its third
// digit, 5, has a low bit set. An empty text gives an empty string.
std::optional<std::string> decode_base64(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int pad = 0;
    if (last) {
      if (t[i + 3] == '=') ++pad;
      // The third character counts as padding only when the fourth does, so "AB=C" reaches the
      // digit lookup with its '=' and fails there.
      if (pad && t[i + 2] == '=') ++pad;
    }
    int d[4] = {0, 0, 0, 0};
    // Padded places keep their digit 0, so n can be put together the same way for every group.
    for (int k = 0; k < 4 - pad; ++k) {
      d[k] = base64_digit(t[i + static_cast<std::size_t>(k)]);
      if (d[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (static_cast<std::uint32_t>(d[0]) << 18) | (static_cast<std::uint32_t>(d[1]) << 12) |
                      (static_cast<std::uint32_t>(d[2]) << 6) | static_cast<std::uint32_t>(d[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad == 2) {
      // Two digits carry 12 bits and one byte uses 8 of them, so the low 4 bits of the second
      // digit must be zero. "TQ==" passes (Q is 16), "TR==" does not (R is 17).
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

// Turns a layout A cell into a typed value. Text that does not parse as its code demands becomes
// Null rather than an error, and so does a missing text.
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
      // Whatever is not "true" becomes false, so this case does not give Null for odd texts.
      return LeafValue::Bool(ascii_iequals(*text, "true"));
    case 4:
      if (auto v = decode_base64(*text)) return LeafValue::ByteString(std::move(*v));
      return LeafValue::Null();
    case 5:
      return LeafValue::Null();
    default:
      // Takes code 3 and every code outside 0 to 5, negative ones included.
      return LeafValue::Str(std::string(*text));
  }
}

// Reads a layout B cell. The type code and the child's column type must agree, for instance code 0
// with Int64; a mismatch, a null or a position out of bounds gives Null.
LeafValue decode_union_value(const Array& column, std::int64_t row) {
  if (row < 0 || static_cast<std::size_t>(row) >= column.type_codes.size()) return LeafValue::Null();
  int code = column.type_codes[static_cast<std::size_t>(row)];
  auto child = column.union_child(row);
  if (!child) return LeafValue::Null();
  const auto& [arr, at] = *child;
  // union_child names a position in the child, so it is checked against the child's own length
  // before the arrays below are indexed.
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

// Tests for value_type just as BatchColumns does when it sets layout_a. The two must stay alike,
// or a batch would be read for one layout and decoded for the other.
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

// --- fold table ---------------------------------------------------------------

std::pair<std::uint32_t, bool> FoldTable::find_or_add(std::string_view type, std::string_view id,
                                                      std::string_view object_key, std::int64_t version,
                                                      std::optional<std::int64_t> timestamp) {
  // Hash of type "-" id without building the key.
  thread_local std::string key;
  // The thread's buffer keeps its capacity between calls, so finding a known record seldom
  // allocates. The arena is touched only for a new one.
  key.assign(type);
  key.push_back('-');
  key.append(id);
  const std::uint64_t h = hash_text(key);
  std::uint32_t i = index_.find(h, [&](std::uint32_t r) { return records_[r].key == key; });
  // A known record comes back unchanged, and the version and timestamp passed in are ignored.
  // Comparing versions is the caller's work, as fold_rows does it.
  if (i != ViewIndex::npos) return {i, false};
  Record rec;
  rec.key = arena_.join_ref(type, '-', id);
  // The type is the first type_len bytes of the key, so it needs no text of its own.
  rec.type_len = static_cast<std::uint32_t>(type.size());
  // Without a mapping the object key equals the type, and the key's prefix serves for both.
  rec.object_key = object_key == type ? rec.instance_type() : arena_.add(object_key);
  rec.version = version;
  rec.timestamp = timestamp;
  // A number no other record of this table has carried. Leaves are stamped with it, so that index
  // entries can be matched to their record.
  rec.owner = owners_++;
  i = static_cast<std::uint32_t>(records_.size());
  records_.push_back(rec);
  index_.insert(h, i);
  return {i, true};
}

void FoldTable::reserve(const Sizes& s) {
  records_.reserve(s.records);
  leaves_.reserve(s.leaves);
  values_.reserve(s.values);
}

// Each row adds at most one leaf and one value, so this is enough for a whole batch. Records are
// not covered, as many rows usually share one.
void FoldTable::reserve_rows(std::size_t rows) {
  grow_for(values_, rows);
  grow_for(leaves_, rows);
}

// The old leaves and values stay in their pools, cut off from the record. The fresh owner number
// keeps their entries in leaf_index_ from matching again, so nothing has to be erased there.
void FoldTable::clear_leaves(std::uint32_t rec) {
  Record& r = records_[rec];
  r.first = r.last = kNone;
  r.count = 0;
  r.owner = owners_++;
}

// Above the limit the answer comes from leaf_index_, where the owner and the text are both
// checked; below it the record's chain is walked.
std::uint32_t FoldTable::find_leaf(std::uint32_t rec, std::string_view petiole) const {
  const Record& r = records_[rec];
  if (r.count > kSideIndexAbove)
    return leaf_index_.find(mix(hash_text(petiole), r.owner), [&](std::uint32_t l) {
      return leaves_[l].owner == r.owner && names_[leaves_[l].petiole] == petiole;
    });
  for (std::uint32_t l = r.first; l != kNone; l = leaves_[l].next)
    if (names_[leaves_[l].petiole] == petiole) return l;
  return kNone;
}

// Equal names have equal ids within one table, so the walk compares integers. A big record goes
// through the text version, because leaf_index_ is keyed by text hash.
std::uint32_t FoldTable::find_leaf(std::uint32_t rec, std::uint32_t petiole) const {
  const Record& r = records_[rec];
  if (r.count > kSideIndexAbove) return find_leaf(rec, names_[petiole]);
  for (std::uint32_t l = r.first; l != kNone; l = leaves_[l].next)
    if (leaves_[l].petiole == petiole) return l;
  return kNone;
}

// Does not look for a leaf of the same petiole; call find_leaf first, or the record gets two.
std::uint32_t FoldTable::add_leaf(std::uint32_t rec, std::string_view petiole, std::string_view of_branch) {
  return add_leaf_ids(rec, intern(petiole), intern(of_branch));
}

std::uint32_t FoldTable::add_leaf(std::uint32_t rec, std::uint32_t petiole, std::uint32_t of_branch) {
  return add_leaf_ids(rec, petiole, of_branch);
}

// Stores the view as it is, without a copy. The text must already live in this table's arena,
// which is why merge absorbs the other arena before it calls this.
std::uint32_t FoldTable::intern_ref(TextRef text) {
  const std::uint64_t h = hash_text(text);
  std::uint32_t i = names_index_.find(h, [&](std::uint32_t n) { return names_[n] == text; });
  if (i != ViewIndex::npos) return i;
  names_.push_back(text);
  names_index_.insert(h, static_cast<std::uint32_t>(names_.size() - 1));
  return static_cast<std::uint32_t>(names_.size() - 1);
}

// Equal texts get the same id, and the text is copied into the arena once, when it is first seen.
std::uint32_t FoldTable::intern(std::string_view text) {
  const std::uint64_t h = hash_text(text);
  std::uint32_t i = names_index_.find(h, [&](std::uint32_t n) { return names_[n] == text; });
  if (i != ViewIndex::npos) return i;
  names_.push_back(arena_.add_ref(text));
  names_index_.insert(h, static_cast<std::uint32_t>(names_.size() - 1));
  return static_cast<std::uint32_t>(names_.size() - 1);
}

std::uint32_t FoldTable::add_leaf_ids(std::uint32_t rec, std::uint32_t petiole, std::uint32_t of_branch) {
  Record& r = records_[rec];
  const auto l = static_cast<std::uint32_t>(leaves_.size());
  Leaf leaf;
  leaf.petiole = petiole;
  leaf.of_branch = of_branch;
  // Takes the record's current owner number, so leaves added after clear_leaves are told apart
  // from the dropped ones.
  leaf.owner = r.owner;
  leaves_.push_back(leaf);
  if (r.last == kNone)
    r.first = l;
  else
    leaves_[r.last].next = l;
  r.last = l;
  ++r.count;
  // On the 25th leaf the whole chain goes into the index, the new leaf included, since the loop
  // runs after linking. Later leaves add just themselves. Entering fewer would hide leaves, as
  // find_leaf stops walking the chain from here on.
  if (r.count == kSideIndexAbove + 1) {
    for (std::uint32_t x = r.first; x != kNone; x = leaves_[x].next)
      leaf_index_.insert(mix(hash_text(names_[leaves_[x].petiole]), r.owner), x);
  } else if (r.count > kSideIndexAbove) {
    leaf_index_.insert(mix(hash_text(names_[petiole]), r.owner), l);
  }
  return l;
}

// Links a value at the end of the leaf's list, so values keep the order in which they came. It
// checks for no duplicate and copies no text: the text must be in the arena already.
void FoldTable::append_value(std::uint32_t leaf, TextRef text) {
  const auto v = static_cast<std::uint32_t>(values_.size());
  values_.push_back(Value{text, kNone, leaf});
  Leaf& lf = leaves_[leaf];
  if (lf.last == kNone)
    lf.first = v;
  else
    values_[lf.last].next = v;
  lf.last = v;
  ++lf.count;
  // Works as for leaves: the 25th value moves the whole list into value_index_, keyed by text and
  // leaf.
  if (lf.count == kSideIndexAbove + 1) {
    for (std::uint32_t x = lf.first; x != kNone; x = values_[x].next)
      value_index_.insert(mix(hash_text(values_[x].text), leaf), x);
  } else if (lf.count > kSideIndexAbove) {
    value_index_.insert(mix(hash_text(text), leaf), v);
  }
}

// Makes a leaf's values a set in first-seen order; a text that is already there is dropped before
// it can take up arena space.
void FoldTable::add_value(std::uint32_t leaf, std::string_view text) {
  const Leaf& lf = leaves_[leaf];
  if (lf.count > kSideIndexAbove) {
    // One index serves the values of all big leaves, so the leaf number must match as well as the
    // text.
    if (value_index_.find(mix(hash_text(text), leaf), [&](std::uint32_t v) {
          return values_[v].leaf == leaf && values_[v].text == text;
        }) != ViewIndex::npos)
      return;
  } else {
    for (std::uint32_t v = lf.first; v != kNone; v = values_[v].next)
      if (values_[v].text == text) return;
  }
  append_value(leaf, arena_.add_ref(text));
}

// Duplicates a leaf under another record, sharing its texts. Everything is reached by index on
// each step, because both pools can move in memory while they grow.
void FoldTable::copy_leaf(std::uint32_t rec, std::uint32_t leaf) {
  const std::uint32_t l = add_leaf_ids(rec, leaves_[leaf].petiole, leaves_[leaf].of_branch);
  for (std::uint32_t v = leaves_[leaf].first; v != kNone; v = values_[v].next) append_value(l, values_[v].text);
}

// Has the effect of folding next's records after this table's. An unknown key is added at the end,
// a higher version replaces the leaves, an equal version unites them and a lower one is ignored.
// next is left empty.
void FoldTable::merge(FoldTable&& next) {
  // next's texts move over with their chunks, so its views stay valid here,
  // and its leaf and value pools are appended whole, positions shifted.
  arena_.absorb(std::move(next.arena_));
  // The bases must be read before anything is appended. With 100 leaves here, next's leaf 3
  // becomes leaf 103.
  const auto leaf_base = static_cast<std::uint32_t>(leaves_.size());
  const auto value_base = static_cast<std::uint32_t>(values_.size());
  // kNone marks the end of a list and must stay as it is; adding a base would turn it into a real
  // position.
  auto shift = [](std::uint32_t i, std::uint32_t base) { return i == kNone ? kNone : i + base; };
  grow_for(leaves_, next.leaves_.size());
  // next's names get this table's ids.
  std::vector<std::uint32_t> name_id(next.names_.size());
  for (std::size_t i = 0; i < next.names_.size(); ++i) name_id[i] = intern_ref(next.names_[i]);
  for (const Leaf& l : next.leaves_) {
    // The copy still carries next's owner number, which may equal one used here. That does no
    // harm, because a leaf enters leaf_index_ only after adopt has renumbered it.
    Leaf c = l;
    c.petiole = name_id[l.petiole];
    c.of_branch = name_id[l.of_branch];
    c.first = shift(l.first, value_base);
    c.last = shift(l.last, value_base);
    c.next = shift(l.next, leaf_base);
    leaves_.push_back(c);
  }
  grow_for(values_, next.values_.size());
  for (const Value& v : next.values_) values_.push_back(Value{v.text, shift(v.next, value_base), v.leaf + leaf_base});
  next.leaves_ = {};
  next.values_ = {};

  // Takes over the appended chain of leaves as record at's leaves.
  auto adopt = [&](std::uint32_t at, const Record& in) {
    Record& r = records_[at];
    r.first = shift(in.first, leaf_base);
    r.last = shift(in.last, leaf_base);
    r.count = in.count;
    // Drops whatever leaves the record had: their index entries carry the old number and no longer
    // match.
    r.owner = owners_++;
    for (std::uint32_t l = r.first; l != kNone; l = leaves_[l].next) {
      leaves_[l].owner = r.owner;
      if (r.count > kSideIndexAbove) leaf_index_.insert(mix(hash_text(names_[leaves_[l].petiole]), r.owner), l);
    }
  };
  auto adopt_values = [&](std::uint32_t l) {
    // A leaf that moved over whole keeps its values; big ones get indexed.
    if (leaves_[l].count > kSideIndexAbove)
      for (std::uint32_t v = leaves_[l].first; v != kNone; v = values_[v].next)
        value_index_.insert(mix(hash_text(values_[v].text), l), v);
  };

  grow_for(records_, next.records_.size());
  for (const Record& in : next.records_) {
    const std::uint64_t h = hash_text(in.key);
    std::uint32_t at = index_.find(h, [&](std::uint32_t r) { return records_[r].key == in.key; });
    if (at == ViewIndex::npos) {
      at = static_cast<std::uint32_t>(records_.size());
      // The key's text came over with the arena, so the record can be copied with its views.
      records_.push_back(in);
      index_.insert(h, at);
      adopt(at, in);
      for (std::uint32_t l = records_[at].first; l != kNone; l = leaves_[l].next) adopt_values(l);
    } else if (records_[at].version < in.version) {
      Record& into = records_[at];
      into.object_key = in.object_key;
      into.type_len = in.type_len;
      into.version = in.version;
      into.timestamp = in.timestamp;
      adopt(at, in);
      for (std::uint32_t l = records_[at].first; l != kNone; l = leaves_[l].next) adopt_values(l);
    } else if (records_[at].version == in.version) {
      // next's leaves for this record are in the pool but belong to no record here. They are used
      // as a source: copied when the petiole is new, otherwise searched for values the leaf here
      // lacks.
      for (std::uint32_t l = shift(in.first, leaf_base); l != kNone; l = leaves_[l].next) {
        std::uint32_t into = find_leaf(at, names_[leaves_[l].petiole]);
        if (into == kNone) {
          copy_leaf(at, l);
          continue;
        }
        for (std::uint32_t v = leaves_[l].first; v != kNone; v = values_[v].next) {
          const TextRef text = values_[v].text;
          const Leaf& lf = leaves_[into];
          bool have = false;
          if (lf.count > kSideIndexAbove) {
            have = value_index_.find(mix(hash_text(text), into), [&](std::uint32_t x) {
                     return values_[x].leaf == into && values_[x].text == text;
                   }) != ViewIndex::npos;
          } else {
            for (std::uint32_t x = lf.first; x != kNone && !have; x = values_[x].next) have = values_[x].text == text;
          }
          // No arena copy is needed, since the text was absorbed at the start.
          if (!have) append_value(into, text);
        }
      }
    }
  }
  next = FoldTable();
}

namespace {

// Folds the rows that rows() yields (ascending) into table; each record it
// creates gets its creating row's position, seq << 32 | row, in `first`.
template <class Rows>
void fold_rows(const RecordBatch& batch, FoldTable& table, const OntologyIndex& ontology, const ScanFilter& filter,
               std::size_t count, Rows&& rows, std::vector<std::uint64_t>* first, std::uint64_t seq) {
  // Needs rows in ascending order and batches in read order, since record order, the order of
  // leaves and values, and the timestamp kept for equal versions all follow arrival.
  if (count == 0) return;
  const BatchColumns cols(batch);
  if (!cols.object_key || !cols.instance_id) return;
  const bool use_types = !ontology.type_by_key.empty();
  std::string scratch;
  table.reserve_rows(count);
  // The id caches last for this batch, because a dictionary's indices mean nothing in another one.
  NameIds petioles(table, cols.petiole), branches(table, cols.branch);
  std::uint32_t last_rec = FoldTable::kNone;
  std::string_view last_id, last_object_key;

  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t row = rows(k);
    auto object_key = str_at(cols.object_key, row);
    auto instance_id = str_at(cols.instance_id, row);
    if (!object_key || !instance_id || object_key->empty() || instance_id->empty()) continue;
    const std::string* mapped = use_types ? ontology.type_by_key.find(*object_key) : nullptr;
    // An object key without a mapping serves as its own type.
    std::string_view type = mapped ? std::string_view(*mapped) : *object_key;

    // The type filter accepts either the raw object key or the type it maps to. Filters run before
    // versions are compared, so only rows that pass can create a record or raise its version.
    if (filter.instance_type && *filter.instance_type != *object_key && *filter.instance_type != type) continue;
    if (filter.instance_id && *filter.instance_id != *instance_id) continue;
    if (filter.of_branch && *filter.of_branch != str_at(cols.branch, row).value_or(std::string_view{})) continue;
    // Layout A compares the stored text, so a float stored as "1.50" matches "1.50" and not "1.5".
    // Layout B has no such text and compares the display form.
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

    // A missing version counts as 1.
    const std::int64_t version = cols.int_at(cols.version, row).value_or(1);
    // Rows of one instance mostly come one after the other: the previous
    // row's record is tried before the table's index.
    std::uint32_t rec;
    bool inserted = false;
    // The type need not be compared, as it follows from the object key. The saved number stays
    // good because records are not removed or moved to another index during a fold.
    if (last_rec != FoldTable::kNone && *instance_id == last_id && *object_key == last_object_key) {
      rec = last_rec;
    } else {
      std::tie(rec, inserted) =
          table.find_or_add(type, *instance_id, *object_key, version, cols.int_at(cols.timestamp, row));
      last_rec = rec;
      last_id = *instance_id;
      last_object_key = *object_key;
    }
    if (inserted) {
      // Pushed in the order in which records are created, so entry i belongs to record i of a
      // table filled this way. Row 5 of batch 2 gives 2 << 32 | 5, which is 8589934597, and
      // comparing such numbers compares batch first, then row.
      if (first) first->push_back(seq << 32 | static_cast<std::uint64_t>(row));
    } else {
      FoldTable::Record& r = table.record(rec);
      // Rows of versions 1, 3, 2 and 3 leave the values of both version 3 rows: the first 3 clears
      // version 1, and the 2 is skipped. The timestamp is that of the first row with the winning
      // version.
      if (version < r.version) continue;
      if (version > r.version) {
        r.version = version;
        r.timestamp = cols.int_at(cols.timestamp, row);
        table.clear_leaves(rec);
      }
    }
    add_row_value(table, rec, cols, row, scratch, petioles, branches);
  }
}

}  // namespace

// Folds rows begin to end, end excluded. A negative end, or one past the batch, means up to the
// last row, and an empty range does nothing.
void ingest_batch_filtered(const RecordBatch& batch, FoldTable& table, const OntologyIndex& ontology,
                           const ScanFilter& filter, std::int64_t begin, std::int64_t end) {
  if (end < 0 || end > batch.num_rows) end = batch.num_rows;
  if (begin >= end) return;
  fold_rows(batch, table, ontology, filter, static_cast<std::size_t>(end - begin),
            [begin](std::size_t k) { return begin + static_cast<std::int64_t>(k); }, nullptr, 0);
}

namespace {

// A record of one of several fold tables.
struct Pick {
  // table is a position in the span given to build_store_from, and record a position in that
  // table's records.
  std::uint32_t table, record;
};

// The instances of the picked records, in pick order, archived ones left out;
// the store takes over the tables' texts. Built on the pool in ranges of
// picks: a first pass counts what each range keeps, so that every range then
// writes its records, leaves and value lists straight to their places.
InstanceStore build_store_from(std::span<FoldTable> tables, const std::vector<Pick>& picks,
                               const OntologyIndex& ontology) {
  InstanceStore store;
  constexpr std::size_t kPicksPerRange = 4096;
  // Rounds up: 5000 picks make two ranges, 0 to 4096 and 4096 to 5000. No picks make no range, and
  // the store comes out empty.
  const std::size_t n_ranges = (picks.size() + kPicksPerRange - 1) / kPicksPerRange;
  auto range_of = [&](std::size_t r) {
    return std::pair{r * kPicksPerRange, std::min(picks.size(), (r + 1) * kPicksPerRange)};
  };

  // Which records stay (not archived), and how many leaves and list slots
  // each range needs.
  struct Counts {
    std::size_t records = 0, leaves = 0, lists = 0;
  };
  // Range r writes its counts to entry r + 1. The running sum below then turns entry r into the
  // place where range r starts, and the last entry into the total.
  std::vector<Counts> counts(n_ranges + 1);
  // One byte per pick, because threads write neighbouring entries at the same time; the packed
  // bits of vector<bool> would share bytes and race.
  std::vector<std::uint8_t> keep(picks.size());
  tbb::parallel_for(std::size_t{0}, n_ranges, [&](std::size_t r) {
    Counts c;
    for (auto [i, end] = range_of(r); i < end; ++i) {
      const FoldTable& table = tables[picks[i].table];
      const std::uint32_t ri = picks[i].record;
      bool archived = false;
      std::size_t lists = 0;
      table.for_each_leaf(ri, [&](std::uint32_t l) {
        const std::uint32_t count = table.leaf(l).count;
        // A leaf with one value holds it directly. Others take a slot for the count plus one per
        // value, so three values need four slots. The second pass must use the same rule, or
        // ranges would write over each other.
        if (count != 1) lists += 1 + count;
        if (table.petiole_of(l) == kArchivedLeaf)
          table.for_each_value(l, [&](std::string_view v) { archived = archived || ascii_iequals(v, "true"); });
      });
      if (archived) continue;
      keep[i] = 1;
      ++c.records;
      c.leaves += table.records()[ri].count;
      c.lists += lists;
    }
    counts[r + 1] = c;
  });
  // With 10 and 7 kept records, the entries become 0, 10 and 17: range 1 starts at 10 and the
  // store holds 17.
  for (std::size_t r = 0; r < n_ranges; ++r) {
    counts[r + 1].records += counts[r].records;
    counts[r + 1].leaves += counts[r].leaves;
    counts[r + 1].lists += counts[r].lists;
  }
  // The arrays get their full size before the second pass, because records then point into leaves
  // and leaves into lists. Growing an array afterwards would leave those pointers dangling.
  store.records.resize(counts[n_ranges].records);
  store.leaves.resize(counts[n_ranges].leaves);
  store.lists.resize(counts[n_ranges].lists);

  // One LeafNames per distinct (petiole, branch) pair of a table; a table
  // has a few, each found by its petiole's short list.
  using PairsOfPetiole = std::vector<std::pair<std::uint32_t, const LeafNames*>>;
  // Built on one thread before the second pass, which then only reads it and needs no lock. Leaves
  // keep the addresses of the entries in store.names, so these must not move.
  std::vector<std::vector<PairsOfPetiole>> pairs(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const FoldTable& table = tables[t];
    pairs[t].resize(table.name_count());
    const std::size_t leaves = table.sizes().leaves;
    // Walks the whole pool, so pairs from leaves that a newer version replaced can be included as
    // well.
    for (std::uint32_t l = 0; l < leaves; ++l) {
      const FoldTable::Leaf& leaf = table.leaf(l);
      PairsOfPetiole& of = pairs[t][leaf.petiole];
      bool have = false;
      for (const auto& [branch, names] : of) have = have || branch == leaf.of_branch;
      if (!have)
        of.emplace_back(leaf.of_branch,
                        &store.names.emplace_back(LeafNames{table.name(leaf.petiole), table.name(leaf.of_branch)}));
    }
  }
  auto names_of = [&](std::size_t t, const FoldTable::Leaf& leaf) -> const LeafNames* {
    for (const auto& [branch, names] : pairs[t][leaf.petiole])
      if (branch == leaf.of_branch) return names;
    return nullptr;  // every leaf of the table was seen above
  };

  // Instances of one type mostly share their petiole order: each range keeps
  // one copy of each distinct order it meets (the name texts' addresses are
  // the key), and the ranges' copies are put together at the end.
  const bool use_order = !ontology.petiole_order_by_key.empty();
  struct RangeOut {
    // Each range has its own arena, so threads can add texts without sharing one.
    TextArena texts;  // timestamps
    std::vector<TextRef> orders;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order_at;  // per record: start in orders, count
  };
  std::vector<RangeOut> outs(n_ranges);
  tbb::parallel_for(std::size_t{0}, n_ranges, [&](std::size_t r) {
    RangeOut& out = outs[r];
    // From here each range advances its own three positions and writes nowhere outside its share
    // of the arrays.
    std::size_t at_record = counts[r].records, at_leaf = counts[r].leaves, at_list = counts[r].lists;
    StrMap<std::uint32_t> orders;
    std::vector<bool> placed;
    std::vector<TextRef> order;
    std::vector<std::uint32_t> petioles;
    for (auto [i, end] = range_of(r); i < end; ++i) {
      if (!keep[i]) continue;
      const FoldTable& table = tables[picks[i].table];
      const std::uint32_t ri = picks[i].record;
      const FoldTable::Record& rec = table.records()[ri];
      InstanceRecord& inst = store.records[at_record++];
      // A view into the fold table's arena. It stays good because the store takes that arena over
      // at the end.
      inst.key_ = rec.key;
      inst.type_len_ = rec.type_len;
      inst.version_ = rec.version;
      if (rec.timestamp) {
        inst.has_timestamp_ = inst.has_created_at_ms_ = true;
        inst.timestamp_ = out.texts.add_ref(format_micros_to_timestamp(*rec.timestamp));
        // Microseconds to milliseconds, rounding toward zero.
        inst.created_at_ms_ = *rec.timestamp / 1000;
      }
      // Must be set before at_leaf moves on, so that it marks this record's first leaf.
      inst.leaves_ = store.leaves.data() + at_leaf;
      inst.leaf_count_ = rec.count;
      petioles.clear();
      table.for_each_leaf(ri, [&](std::uint32_t l) {
        const FoldTable::Leaf& leaf = table.leaf(l);
        const LeafNames* names = names_of(picks[i].table, leaf);
        petioles.push_back(leaf.petiole);
        if (leaf.count == 1) {
          table.for_each_value(l, [&](TextRef v) { store.leaves[at_leaf++] = LeafRecord::one(names, v); });
          return;
        }
        // Taken before the count slot is written, so the list pointer leads to the count, with the
        // values right behind it.
        const TextRef* list = store.lists.data() + at_list;
        store.lists[at_list++] = LeafRecord::count_slot(leaf.count);
        table.for_each_value(l, [&](TextRef v) { store.lists[at_list++] = v; });
        store.leaves[at_leaf++] = LeafRecord::many(names, list);
      });

      order.clear();
      placed.assign(petioles.size(), false);
      if (use_order) {
        // The order is looked up by object key, not by the mapped type. Wanted names come first,
        // and the remaining petioles follow in first-seen order: petioles a, b, c with c, x, a
        // wanted give c, a, b.
        if (const auto* wanted = ontology.petiole_order_by_key.find(rec.object_key)) {
          for (const std::string& name : *wanted) {
            for (std::size_t k = 0; k < petioles.size(); ++k) {
              if (placed[k] || table.name(petioles[k]) != name) continue;
              placed[k] = true;
              order.push_back(table.name(petioles[k]));
              break;
            }
          }
        }
      }
      for (std::size_t k = 0; k < petioles.size(); ++k)
        if (!placed[k]) order.push_back(table.name(petioles[k]));
      // Works because a table stores each name once, so the same order in one table has the same
      // bytes. Equal names from two tables have different addresses, and their order is merely
      // stored again.
      const std::string_view order_key(reinterpret_cast<const char*>(order.data()), order.size() * sizeof order[0]);
      auto [oi, fresh] = orders.try_emplace(order_key);
      if (fresh) {
        // A position within this range's orders; the base is added when the ranges are joined
        // below.
        orders.at(oi).value = static_cast<std::uint32_t>(out.orders.size());
        out.orders.insert(out.orders.end(), order.begin(), order.end());
      }
      out.order_at.emplace_back(orders.at(oi).value, static_cast<std::uint32_t>(order.size()));
    }
  });

  std::size_t n_orders = 0;
  for (const RangeOut& out : outs) n_orders += out.orders.size();
  // Room for everything in advance, so the inserts below do not reallocate and the order_ pointers
  // already set stay valid.
  store.orders.reserve(n_orders);
  // Runs through the records without gaps: ranges are visited in order, and each has one order_at
  // entry per record it kept.
  std::size_t at_record = 0;
  for (RangeOut& out : outs) {
    const std::size_t base = store.orders.size();
    store.orders.insert(store.orders.end(), out.orders.begin(), out.orders.end());
    for (const auto& [start, count] : out.order_at) {
      InstanceRecord& inst = store.records[at_record++];
      inst.order_ = store.orders.data() + base + start;
      inst.order_count_ = count;
    }
    store.texts.absorb(std::move(out.texts));
  }
  for (FoldTable& table : tables) {
    // Comes after the last read of the tables. Keys, values and names in the store are views into
    // these arenas, which is why they are moved over before each table is reset.
    store.texts.absorb(table.take_arena());
    table = FoldTable();
  }
  return store;
}

}  // namespace

// Picks every record of the one table in its own order. The table is left empty.
InstanceStore build_store(FoldTable&& table, const OntologyIndex& ontology) {
  std::vector<Pick> picks(table.size());
  for (std::uint32_t i = 0; i < picks.size(); ++i) picks[i] = Pick{0, i};
  return build_store_from(std::span<FoldTable>(&table, 1), picks, ontology);
}

std::vector<ProcessedInstance> build_result(FoldTable&& table, const OntologyIndex& ontology) {
  return build_store(std::move(table), ontology).to_owned();
}

// A file that cannot be opened gives an empty list, and a batch that cannot be read is left out,
// so the result may be shorter than the file's batch count.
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

// readdir promises no order, so names are sorted to make the fold's order repeatable. The
// extension must be exactly "parquet", a file named just ".parquet" is passed over, and a
// directory that cannot be opened gives no files.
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
  return scan_store(dir, ontology, filter).to_owned();
}

namespace {

// A file whose batches several threads decode at once. A reader serves one
// thread at a time, so the file keeps a few readers that tasks borrow; each
// holds the shared lock on the file, and the first one stays open until the
// last task of the file is done with it.
struct FileReaders {
  fs::path path;
  columnar::FileFormat format;
  columnar::Projection proj;
  // Guards idle; the other fields are set before the file is shared between tasks.
  std::mutex mu;
  std::vector<std::unique_ptr<columnar::TableReader>> idle;

  static crv::Result<std::unique_ptr<columnar::TableReader>> open(const fs::path& path,
                                                                       columnar::FileFormat format) {
    return format == columnar::FileFormat::Parquet ? columnar::open_parquet(path) : columnar::open_arrow_ipc(path);
  }
  // The lock covers the idle list alone, so a slow open does not hold up other tasks. A failed
  // open gives nullptr, and the caller then leaves its batch undecoded.
  std::unique_ptr<columnar::TableReader> borrow() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto r = std::move(idle.back());
        idle.pop_back();
        return r;
      }
    }
    auto opened = open(path, format);
    return opened ? std::move(*opened) : nullptr;
  }
  void give_back(std::unique_ptr<columnar::TableReader> r) {
    std::lock_guard lock(mu);
    idle.push_back(std::move(r));
  }
};

// The scan on one thread: one table, batch after batch in read order.
InstanceStore scan_serial(const std::vector<std::pair<fs::path, columnar::FileFormat>>& files,
                          const OntologyIndex& ontology, const ScanFilter& filter) {
  // Files that fail to open and batches that fail to decode are skipped, just as scan_split does
  // it.
  FoldTable table;
  for (const auto& [path, format] : files) {
    auto opened = FileReaders::open(path, format);
    if (!opened) continue;
    columnar::TableReader& reader = **opened;
    const columnar::Projection proj = projection_for(reader.schema());
    for (std::size_t b = 0; b < reader.num_batches(); ++b)
      if (auto batch = reader.read_batch(b, proj)) ingest_batch_filtered(*batch, table, ontology, filter);
  }
  return build_store(std::move(table), ontology);
}

// The scan on several threads. Every instance falls to one of several parts
// by the hash of its key, and each part has a fold table of its own, so the
// parts fold side by side and are never merged. A pipeline decodes batches on
// the pool and sorts their rows into parts; then, batch after batch in read
// order, every part folds its rows of the batch. Each record remembers the
// row that created it, and the store takes the records of all parts in that
// order: the order one table folding every row in turn would give.
InstanceStore scan_split(const std::vector<std::pair<fs::path, columnar::FileFormat>>& files,
                         const OntologyIndex& ontology, const ScanFilter& filter, std::size_t workers) {
  const std::size_t parts = std::min<std::size_t>(workers, 16);
  std::vector<FoldTable> tables(parts);
  std::vector<std::vector<std::uint64_t>> first(parts);
  const bool use_types = !ontology.type_by_key.empty();

  struct Task {
    std::shared_ptr<FileReaders> file;
    std::size_t batch = 0;
    // The batch's number across all files. It forms the upper half of the positions that fold_rows
    // records.
    std::uint64_t seq = 0;
    std::optional<RecordBatch> decoded;
    std::vector<std::vector<std::uint32_t>> rows;  // per part
  };
  // The files' row counts size the parts' pools once, where growing them
  // batch by batch would copy them and fault in fresh memory at every step.
  // Only the footers are read here; a store may have more files than a
  // process may hold open, so each is opened again when its turn comes.
  std::uint64_t total_rows = 0;
  for (const auto& [path, format] : files)
    if (auto reader = FileReaders::open(path, format))
      total_rows += static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*reader)->num_rows()));
  // Keys spread evenly over the parts; a part that gets more grows as usual.
  const auto per_part = static_cast<std::size_t>(total_rows / parts + total_rows / parts / 8);
  for (FoldTable& table : tables) table.reserve(FoldTable::Sizes{per_part / 4, per_part, per_part});

  // A file's readers are closed once the last task of the file is done with
  // them.
  std::shared_ptr<FileReaders> current;
  std::size_t next_file = 0, next_batch = 0, batches = 0;
  std::uint64_t seq = 0;
  // Runs in the pipeline's serial first stage, so the counters and current need no lock. Each call
  // gives the next batch in read order, moving to the next file when one runs out, and nullptr at
  // the end.
  auto next_task = [&]() -> std::unique_ptr<Task> {
    for (;;) {
      if (current && next_batch < batches) {
        auto task = std::make_unique<Task>();
        task->file = current;
        task->batch = next_batch++;
        // Numbered before decoding, so a batch that fails later just leaves a gap and the order
        // holds.
        task->seq = seq++;
        return task;
      }
      // Gives up this function's share of the finished file. Tasks still under way hold their own,
      // which keeps the readers alive.
      current.reset();
      if (next_file == files.size()) return nullptr;
      const auto& [path, format] = files[next_file++];
      if (auto opened = FileReaders::open(path, format)) {
        current = std::make_shared<FileReaders>();
        current->path = path;
        current->format = format;
        current->proj = projection_for((*opened)->schema());
        batches = (*opened)->num_batches();
        next_batch = 0;
        // The reader that gave the schema and the batch count becomes the first one to borrow,
        // which saves opening the file again.
        current->idle.push_back(std::move(*opened));
      }
    }
  };
  auto decode_and_split = [&](Task& t) {
    if (auto r = t.file->borrow()) {
      if (auto b = r->read_batch(t.batch, t.file->proj)) t.decoded = std::move(*b);
      t.file->give_back(std::move(r));
    }
    // Dropped as soon as decoding is over, rather than after the fold, so a file is not kept open
    // by batches waiting for their turn.
    t.file.reset();
    // Leaves rows empty, which fold takes as nothing to do.
    if (!t.decoded) return;
    const RecordBatch& batch = *t.decoded;
    const Array* object_keys = get_str_col(batch, "object_key");
    const Array* ids = get_str_col(batch, "instance_id");
    if (!object_keys || !ids) return;
    t.rows.resize(parts);
    for (auto& r : t.rows) r.reserve(static_cast<std::size_t>(batch.num_rows) / parts * 5 / 4);
    std::string key;
    for (std::int64_t row = 0; row < batch.num_rows; ++row) {
      auto object_key = str_at(object_keys, row);
      auto id = str_at(ids, row);
      if (!object_key || !id || object_key->empty() || id->empty()) continue;  // the fold skips these too
      const std::string* mapped = use_types ? ontology.type_by_key.find(*object_key) : nullptr;
      // Must be built just as in find_or_add, mapping included. Two rows of one record with
      // different keys here would land in different parts and come out as two instances.
      key.assign(mapped ? std::string_view(*mapped) : *object_key);
      key.push_back('-');
      key.append(*id);
      // Rows are pushed in ascending order within each part, as fold_rows expects.
      t.rows[(hash_text(key) >> 40) % parts].push_back(static_cast<std::uint32_t>(row));
    }
  };
  auto fold = [&](Task& t) {
    if (t.rows.empty()) return;
    // Part p touches tables[p] and first[p] alone, so the parts need no locks. The loop ends
    // before the next batch is folded.
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
      const std::vector<std::uint32_t>& rows = t.rows[p];
      fold_rows(*t.decoded, tables[p], ontology, filter, rows.size(), [&](std::size_t k) { return std::int64_t{rows[k]}; },
                &first[p], t.seq);
    });
  };

  // The first argument caps how many batches are under way at once, and with it the memory held by
  // decoded ones. The last stage is in order, so batches fold in read order however their decoding
  // finishes.
  tbb::parallel_pipeline(
      workers,
      tbb::make_filter<void, Task*>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& fc) -> Task* {
                                      auto task = next_task();
                                      if (!task) fc.stop();
                                      // Tasks travel between stages as raw pointers. The last
                                      // stage puts each one back into a unique_ptr, which frees
                                      // the task and its batch after the fold.
                                      return task.release();
                                    }) &
          tbb::make_filter<Task*, Task*>(tbb::filter_mode::parallel,
                                         [&](Task* t) {
                                           if (t) decode_and_split(*t);
                                           return t;
                                         }) &
          tbb::make_filter<Task*, void>(tbb::filter_mode::serial_in_order, [&](Task* t) {
            std::unique_ptr<Task> owned(t);
            if (owned) fold(*owned);
          }));

  // The parts' records by the position of the row that created them; each
  // part's list is in that order already.
  std::vector<Pick> picks;
  std::size_t total = 0;
  for (const auto& f : first) total += f.size();
  picks.reserve(total);
  std::vector<std::size_t> head(parts, 0);
  // Merges the sorted lists by taking the smallest head each time. With lists {0, 9} and {4}, the
  // picks are table 0 record 0, table 1 record 0, table 0 record 1. Scanning the heads is cheap,
  // as there are at most 16.
  for (std::size_t taken = 0; taken < total; ++taken) {
    std::size_t best = parts;
    for (std::size_t p = 0; p < parts; ++p)
      if (head[p] < first[p].size() && (best == parts || first[p][head[p]] < first[best][head[best]])) best = p;
    // The place in the part's list doubles as the record number, since fold_rows adds one entry
    // per record it creates.
    picks.push_back(Pick{static_cast<std::uint32_t>(best), static_cast<std::uint32_t>(head[best]++)});
  }
  first = {};
  // The threads' heaps still hold the decoded batches' pages, which nothing
  // asks for again; the store is laid out next to the folded tables, the
  // scan's high point of memory.
  big_alloc::release_free_heap();
  return build_store_from(tables, picks, ontology);
}

}  // namespace

// Gives at least 1, so callers can divide by it and size a pipeline with it.
std::size_t pool_workers() {
  // The arena's size does not show a global_control limit; both count.
  return std::max<std::size_t>(
      1, std::min(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

InstanceStore scan_store(const fs::path& dir, const OntologyIndex& ontology, const ScanFilter& filter) {
  // The Parquet files in name order, then the IPC file, whose rows come last.
  std::vector<std::pair<fs::path, columnar::FileFormat>> files;
  for (fs::path& path : parquet_files(dir)) files.emplace_back(std::move(path), columnar::FileFormat::Parquet);
  // Added without asking whether the file exists; both scans skip what does not open.
  files.emplace_back(ipc_file_of(dir), columnar::FileFormat::ArrowIpc);
  const std::size_t workers = pool_workers();
  // A single worker gains nothing from splitting, and both ways give the instances in the same
  // order.
  if (workers <= 1) return scan_serial(files, ontology, filter);
  return scan_split(files, ontology, filter, workers);
}

}  // namespace zentha::scan
