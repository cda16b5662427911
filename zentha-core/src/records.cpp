/*
 * Converts instance records between a self-contained form made of ordinary strings and a compact
 * form whose texts sit in a shared arena, and turns records and single values into text.
 * InstanceStore::from_owned first counts what it needs, reserves it, and then fills the lists
 * while records keep raw pointers into them; to_owned copies everything back out. Both forms pass
 * through one JSON template, which keeps their output alike. The arena hands out memory from
 * chunks that stay in place, so texts remain valid until the arena that owns the chunks is
 * destroyed.
 */
#include "zentha/records.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zentha/str_map.hpp"
#include "zentha/unicode.hpp"

namespace zentha {

// Writes a double without an exponent, using the fewest digits that read back as the same value.
// Whole numbers get no decimal point, so 2.0 gives "2".
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits from the scientific form, laid out positionally.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars accepts a minus sign but not a plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // value = 0.d1d2d3... * 10^(exp + 1)
  const int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    // The digits run out before the decimal point does, so zeros fill the rest: 1e+21 has one
    // digit and point 22, giving a 1 and 21 zeros.
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::optional<std::string> LeafValue::to_display_string() const {
  // The cases go by position in the variant, so reordering its alternatives means reordering these
  // cases.
  switch (v_.index()) {
    case 0: {
      std::string out;
      json_out::append_int(out, std::get<0>(v_));
      return out;
    }
    case 1:
      return format_float(std::get<1>(v_));
    case 2:
      return std::string(std::get<2>(v_) ? "true" : "false");
    case 3: {
      const auto& s = std::get<3>(v_);
      // An empty string counts as no value, as do the alternatives that reach the default case.
      if (s.empty()) return std::nullopt;
      return s;
    }
    case 4: {
      const auto& b = std::get<4>(v_).data;
      // Bytes that form valid UTF-8 are shown as text, others as lower-case hex with two digits
      // per byte: FF 01 becomes "ff01".
      if (unicode::is_valid_utf8(b)) return b;
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out;
      out.reserve(b.size() * 2);
      for (unsigned char c : b) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 1 March of year 0. With years starting in March the leap day falls at the
  // end, so month lengths follow one simple formula.
  z += 719468;
  // An era is 400 years, or 146097 days. Division rounds towards zero, so negative days are
  // shifted first to round down, which keeps doe between 0 and 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days so that dividing by 365 gives the year within the era. For 1970-01-01, z
  // is 719468, era 4 and doe 135080, which gives yoe 369 and so 1969 in March-based years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so the calendar
  // year is one higher. This turns the 1969 of the example into 1970.
  if (m <= 2) ++y;
}

void append_padded(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // width is a minimum: shorter numbers get leading zeros, longer ones are written in full.
  for (int k = static_cast<int>(res.ptr - buf); k < width; ++k) out.push_back('0');
  out.append(buf, res.ptr);
}

// A 64-bit count of microseconds reaches about 292000 years either side of 1970, so these bounds
// can really be exceeded.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

}  // namespace

std::string format_micros_to_timestamp(std::int64_t micros) {
  std::int64_t secs = micros / 1'000'000;
  std::int64_t frac = micros % 1'000'000;
  // A time before 1970 with a fraction of a second gives empty text. Whole seconds before 1970 are
  // formatted normally.
  if (frac < 0) return {};
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Makes the time of day non-negative by borrowing a day. For -1000000 microseconds, rem is -1
  // and days 0; they become 86399 and -1, which is 1969-12-31T23:59:59.000000Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < kMinYear || year > kMaxYear) return {};
  std::string out;
  // 27 characters is the length with a four-digit year.
  out.reserve(27);
  if (year >= 0 && year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(year), 4);
  } else {
    // Years outside 0 to 9999 carry a sign, so 10000 becomes "+10000" and -1 becomes "-0001".
    out.push_back(year < 0 ? '-' : '+');
    append_padded(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
  }
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(rem / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(rem / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(rem % 60), 2);
  out.push_back('.');
  append_padded(out, static_cast<std::uint64_t>(frac), 6);
  out.push_back('Z');
  return out;
}

// Goes through the leaves in order and returns the first match, or null. The pointer refers into
// leaf_values and is lost if that list is changed or reallocated.
const ProcessedLeafMeta* ProcessedInstance::leaf(std::string_view petiole) const {
  for (const auto& [name, meta] : leaf_values)
    if (name == petiole) return &meta;
  return nullptr;
}

std::string ProcessedInstance::key() const { return instance_key(instance_type, instance_id); }

namespace {

template <class T>
void append_opt_text(std::string& out, const std::optional<T>& v) {
  // An absent value becomes null, while a present but empty one stays a string.
  if (v)
    json_out::append_string(out, *v);
  else
    out += "null";
}

// Leaf table of either record form: pairs (name, meta) with meta.of_branch
// and meta.values.
template <class Leaves>
void append_leaves(std::string& out, const Leaves& leaves) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, meta] : leaves) {
    if (!first) out.push_back(',');
    first = false;
    json_out::append_string(out, name);
    out += ":{\"ofBranch\":";
    json_out::append_string(out, meta.of_branch);
    out += ",\"values\":[";
    for (std::size_t i = 0; i < meta.values.size(); ++i) {
      if (i) out.push_back(',');
      json_out::append_string(out, meta.values[i]);
    }
    out += "]}";
  }
  out.push_back('}');
}

// Shared by both record forms, so a change to the field names or their order reaches both. The
// leaf table comes in as a callable because the two forms store it differently. Absent optional
// texts are written as null, but created_at_ms is left out altogether when absent.
template <class Order, class Opt, class OptMs>
void append_instance(std::string& out, std::string_view type, std::string_view id, auto&& append_leaf_values,
                     const Order& order, const Opt& id_of_branch, std::int64_t version, const Opt& created_by,
                     const Opt& edited_by, const Opt& timestamp, const Opt& created_at, const OptMs& created_at_ms) {
  out += "{\"instanceType\":";
  json_out::append_string(out, type);
  out += ",\"instanceId\":";
  json_out::append_string(out, id);
  out += ",\"leafValues\":";
  append_leaf_values();
  out += ",\"petioleOrder\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, order[i]);
  }
  out += "],\"idOfBranch\":";
  append_opt_text(out, id_of_branch);
  out += ",\"version\":";
  json_out::append_int(out, version);
  out += ",\"created_by_staff_id\":";
  append_opt_text(out, created_by);
  out += ",\"edited_by_staff_id\":";
  append_opt_text(out, edited_by);
  out += ",\"timestamp\":";
  append_opt_text(out, timestamp);
  out += ",\"createdAt\":";
  append_opt_text(out, created_at);
  if (created_at_ms) {
    out += ",\"created_at_ms\":";
    json_out::append_int(out, *created_at_ms);
  }
  out.push_back('}');
}

}  // namespace

void append_leaf_table_json(std::string& out, const LeafTable& leaves) { append_leaves(out, leaves); }
void append_leaf_table_json(std::string& out, std::span<const LeafRecord> leaves) { append_leaves(out, leaves); }

void ProcessedInstance::append_json(std::string& out) const {
  append_instance(
      out, instance_type, instance_id, [&] { append_leaves(out, leaf_values); }, petiole_order, id_of_branch, version,
      created_by_staff_id, edited_by_staff_id, timestamp, created_at, created_at_ms);
}

void InstanceRecord::append_json(std::string& out) const {
  append_instance(
      out, instance_type(), instance_id(), [&] { append_leaves(out, leaf_values()); }, petiole_order(),
      id_of_branch(), version_, created_by_staff_id(), edited_by_staff_id(), timestamp(), created_at(),
      created_at_ms());
}

// The result points into the store that holds the record, so it is valid only as long as that
// store.
const LeafRecord* InstanceRecord::leaf(std::string_view petiole) const {
  for (const auto& l : leaf_values())
    if (l.petiole() == petiole) return &l;
  return nullptr;
}

namespace {
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}
// Copies the text into the arena. A present but empty text remains present, as an optional holding
// an empty view.
std::optional<std::string_view> kept(TextArena& a, const std::optional<std::string>& v) {
  return v ? std::optional<std::string_view>(a.add(*v)) : std::nullopt;
}
}  // namespace

// Copies every text, so the result no longer depends on the arena or the store.
ProcessedInstance InstanceRecord::to_owned() const {
  ProcessedInstance p;
  p.instance_type = std::string(instance_type());
  p.instance_id = std::string(instance_id());
  p.leaf_values.reserve(leaf_count_);
  for (const auto& l : leaf_values()) {
    ProcessedLeafMeta meta;
    meta.of_branch = std::string(l.of_branch());
    for (std::string_view v : l.values()) meta.values.emplace_back(v);
    p.leaf_values.emplace_back(std::string(l.petiole()), std::move(meta));
  }
  for (std::string_view n : petiole_order()) p.petiole_order.emplace_back(n);
  p.id_of_branch = owned(id_of_branch());
  p.version = version_;
  p.created_by_staff_id = owned(created_by_staff_id());
  p.edited_by_staff_id = owned(edited_by_staff_id());
  p.timestamp = owned(timestamp());
  p.created_at = owned(created_at());
  p.created_at_ms = created_at_ms();
  return p;
}

InstanceStore InstanceStore::from_owned(const std::vector<ProcessedInstance>& instances) {
  InstanceStore s;
  std::size_t leaves = 0, lists = 0, orders = 0;
  for (const auto& p : instances) {
    leaves += p.leaf_values.size();
    orders += p.petiole_order.size();
    // A leaf with exactly one value keeps it in its own record. Others need one slot for the count
    // plus one per value, so three values take 4 slots and no values take 1. This sum must match
    // what the filling loop pushes.
    for (const auto& [name, meta] : p.leaf_values)
      if (meta.values.size() != 1) lists += 1 + meta.values.size();
  }
  // Records and leaves point into these lists: they must not grow past what
  // is reserved.
  s.leaves.reserve(leaves);
  s.lists.reserve(lists);
  s.orders.reserve(orders);
  s.records.reserve(instances.size());
  // One copy of each name and each (petiole, branch) pair.
  StrMap<TextRef> name_texts;
  StrMap<const LeafNames*> pairs;
  // Stores each distinct name once and hands out the same reference afterwards, for petiole and
  // branch names alike.
  auto name_of = [&](const std::string& text) {
    auto [i, fresh] = name_texts.try_emplace(text);
    if (fresh) name_texts.at(i).value = s.texts.add_ref(text);
    return name_texts.at(i).value;
  };
  std::string pair_key;
  for (const auto& p : instances) {
    InstanceRecord r;
    // Type and id are stored as one joined text, with type_len_ marking where the type ends:
    // "pump" and "7" become "pump-7" with length 4.
    r.key_ = s.texts.join_ref(p.instance_type, '-', p.instance_id);
    r.type_len_ = static_cast<std::uint32_t>(p.instance_type.size());
    // Taken before this record's leaves are pushed, so it points to where its first leaf will be.
    r.leaves_ = s.leaves.data() + s.leaves.size();
    r.leaf_count_ = static_cast<std::uint32_t>(p.leaf_values.size());
    for (const auto& [name, meta] : p.leaf_values) {
      const auto len = static_cast<std::uint32_t>(name.size());
      // The length of the name goes in front to keep pairs apart: without it, ("ab", "c") and
      // ("a", "bc") would both give "abc" and share one entry.
      pair_key.assign(reinterpret_cast<const char*>(&len), sizeof len);
      pair_key += name;
      pair_key += meta.of_branch;
      auto [pi, fresh] = pairs.try_emplace(pair_key);
      // Leaf records keep this address, and names is not reserved beforehand, so its container
      // must leave elements in place as it grows. The same goes for extras below.
      if (fresh) pairs.at(pi).value = &s.names.emplace_back(LeafNames{name_of(name), name_of(meta.of_branch)});
      const LeafNames* names = pairs.at(pi).value;
      if (meta.values.size() == 1) {
        s.leaves.push_back(LeafRecord::one(names, s.texts.add_ref(meta.values[0])));
      } else {
        // Taken before the count is pushed, so the list starts at the count slot and the values
        // follow it.
        const TextRef* list = s.lists.data() + s.lists.size();
        s.lists.push_back(LeafRecord::count_slot(meta.values.size()));
        for (const auto& v : meta.values) s.lists.push_back(s.texts.add_ref(v));
        s.leaves.push_back(LeafRecord::many(names, list));
      }
    }
    r.order_ = s.orders.data() + s.orders.size();
    r.order_count_ = static_cast<std::uint32_t>(p.petiole_order.size());
    for (const auto& n : p.petiole_order) s.orders.push_back(name_of(n));
    r.version_ = p.version;
    if (p.timestamp) {
      // The flag tells an absent timestamp from an empty one.
      r.has_timestamp_ = true;
      r.timestamp_ = s.texts.add_ref(*p.timestamp);
    }
    if (p.created_at_ms) {
      r.has_created_at_ms_ = true;
      r.created_at_ms_ = *p.created_at_ms;
    }
    // Extras are stored only for records that need them. A created_at equal to timestamp does not
    // call for an entry by itself, but one that is absent while timestamp is set does, because the
    // two then differ.
    if (p.id_of_branch || p.created_by_staff_id || p.edited_by_staff_id || p.created_at != p.timestamp) {
      s.extras.push_back(InstanceExtras{kept(s.texts, p.id_of_branch), kept(s.texts, p.created_by_staff_id),
                                        kept(s.texts, p.edited_by_staff_id), kept(s.texts, p.created_at)});
      r.extras_ = &s.extras.back();
    }
    s.records.push_back(r);
  }
  return s;
}

std::vector<ProcessedInstance> InstanceStore::to_owned() const {
  std::vector<ProcessedInstance> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.to_owned());
  return out;
}

// An estimate: it counts whole arena chunks, including their unused ends, and leaves out the
// bookkeeping of the containers.
std::size_t InstanceStore::bytes() const {
  return texts.bytes() + records.capacity() * sizeof(InstanceRecord) + leaves.capacity() * sizeof(LeafRecord) +
         lists.capacity() * sizeof(TextRef) + orders.capacity() * sizeof(TextRef) + names.size() * sizeof(LeafNames) +
         extras.size() * sizeof(InstanceExtras);
}

// --- text arena ----------------------------------------------------------------

char* TextArena::reserve(std::size_t n) {
  // When the current chunk is too small, its remaining room is given up and a new chunk started. A
  // request above 64 KiB gets a chunk of exactly its size. Chunks are separate allocations, so
  // growing the chunk list does not move text already handed out. The memory is uninitialised and
  // the caller must fill it.
  if (n > left_) {
    constexpr std::size_t kChunk = 64 * 1024;
    const std::size_t size = std::max(kChunk, n);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    cur_ = chunks_.back().get();
    left_ = size;
    bytes_ += size;
  }
  char* p = cur_;
  cur_ += n;
  left_ -= n;
  return p;
}

std::string_view TextArena::add(std::string_view text) {
  // Empty text takes no arena space.
  if (text.empty()) return {};
  char* p = reserve(text.size());
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

TextRef TextArena::add_ref(std::string_view text) {
  if (text.empty()) return {};
  // Room is taken for a header as well as the text, since a TextRef is a bare position and the
  // length has to be stored beside the characters.
  char* p = TextRef::place(reserve(TextRef::header_size(text.size()) + text.size()), text.size());
  std::memcpy(p, text.data(), text.size());
  return TextRef::at(p);
}

TextRef TextArena::join_ref(std::string_view a, char sep, std::string_view b) {
  // The separator alone makes the length at least 1, so there is no empty case to handle here.
  const std::size_t n = a.size() + 1 + b.size();
  char* p = TextRef::place(reserve(TextRef::header_size(n) + n), n);
  std::memcpy(p, a.data(), a.size());
  p[a.size()] = sep;
  std::memcpy(p + a.size() + 1, b.data(), b.size());
  return TextRef::at(p);
}

// Same layout as join_ref but without a header, because the returned view carries the length
// itself.
std::string_view TextArena::join(std::string_view a, char sep, std::string_view b) {
  char* p = reserve(a.size() + 1 + b.size());
  std::memcpy(p, a.data(), a.size());
  p[a.size()] = sep;
  std::memcpy(p + a.size() + 1, b.data(), b.size());
  return {p, a.size() + 1 + b.size()};
}

void TextArena::absorb(TextArena&& other) {
  // With no chunks of its own, this arena can simply take over the other's state, including the
  // room left in its current chunk.
  if (chunks_.empty()) {
    swap(other);
    return;
  }
  // Keep filling our own current chunk; other's chunks are only kept alive.
  std::unique_ptr<char[]> current = std::move(chunks_.back());
  chunks_.pop_back();
  // Only ownership moves. The characters stay where they are, so views and references into the
  // other arena remain valid as long as this one lives.
  for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
  // Put back last, so that chunks_.back() is still the chunk cur_ writes into.
  chunks_.push_back(std::move(current));
  bytes_ += other.bytes_;
  // Resets the other arena's write position too. Otherwise it would go on writing into a chunk
  // that now belongs here.
  other = TextArena();
}

std::string ProcessedInstance::to_json_string() const {
  std::string out;
  append_json(out);
  return out;
}

// Builds the same fields as append_json, but as a Json value to work with. Leaves are assigned by
// name, so a repeated name keeps its last entry.
Json ProcessedInstance::to_json() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json leaves = Json::object();
  for (const auto& [name, meta] : leaf_values)
    leaves[name] = Json{{"ofBranch", meta.of_branch}, {"values", meta.values}};
  Json j = Json::object();
  j["instanceType"] = instance_type;
  j["instanceId"] = instance_id;
  j["leafValues"] = std::move(leaves);
  j["petioleOrder"] = petiole_order;
  j["idOfBranch"] = opt(id_of_branch);
  j["version"] = version;
  j["created_by_staff_id"] = opt(created_by_staff_id);
  j["edited_by_staff_id"] = opt(edited_by_staff_id);
  j["timestamp"] = opt(timestamp);
  j["createdAt"] = opt(created_at);
  if (created_at_ms) j["created_at_ms"] = *created_at_ms;
  return j;
}

// Must give the same layout as the joined key in from_owned, because lookups such as
// instance_latest build their key here.
std::string instance_key(std::string_view instance_type, std::string_view instance_id) {
  std::string key;
  key.reserve(instance_type.size() + 1 + instance_id.size());
  key.append(instance_type);
  key.push_back('-');
  key.append(instance_id);
  return key;
}

// Keeps ASCII letters and digits only, with letters in lower case: "Work-Order #12" becomes
// "workorder12". Bytes of non-ASCII characters are dropped, so text without any ASCII letter or
// digit gives an empty key.
std::string normalize_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

}  // namespace zentha
