#include "zentha/json.hpp"

#include <charconv>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zentha/big_alloc.hpp"
#include "zentha/unicode.hpp"

namespace zentha {
namespace {

// Builds an ordered_json document from SAX events, keeping the names seen in
// each open object so that a repeated name fails the parse.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return put(Json(nullptr)); }

  bool start_object(std::size_t) {
    Json* obj = put_container(Json::object());
    stack_.push_back(obj);
    names_.emplace_back();
    return true;
  }
  bool key(string_t& name) {
    if (!names_.back().insert(name).second) {
      error = "duplicate key \"" + name + "\"";
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    names_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* arr = put_container(Json::array());
    stack_.push_back(arr);
    names_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    names_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> names_;
  std::string pending_key_;

  Json* put_container(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
      auto [it, inserted] = top.emplace(std::move(pending_key_), std::move(value));
      (void)inserted;
      return &it.value();
    }
    top.push_back(std::move(value));
    return &top.back();
  }
  bool put(Json value) {
    put_container(std::move(value));
    return true;
  }
};

}  // namespace

crv::Result<Json> parse_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return crv::fail(ex.what());
  }
  if (!ok) return crv::fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

namespace json_out {

namespace {

// True when one of the eight bytes is below 0x20, a quote, a backslash or
// not ASCII: only such bytes leave the verbatim path. The zero-byte tests
// may misplace a hit but never miss one, which is all this needs.
inline bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t hits = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                             ((backslash - kOnes) & ~backslash) | w;
  return (hits & kHigh) != 0;
}

inline bool byte_needs_care(unsigned char b) { return b < 0x20 || b == '"' || b == '\\' || b >= 0x80; }

// Length of the leading run that is copied as it stands.
std::size_t verbatim_run(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_needs_care(w)) break;
  }
  while (i < n && !byte_needs_care(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0;;) {
    const std::size_t run = verbatim_run(p + i, n - i);
    out.append(p + i, run);
    i += run;
    if (i == n) break;
    const unsigned char b = static_cast<unsigned char>(p[i]);
    if (b >= 0x80) {
      char32_t cp;
      if (std::size_t len = unicode::decode(text, i, cp); len != 0) {
        out.append(p + i, len);
        i += len;
      } else {
        // An invalid UTF-8 sequence: one replacement character for it.
        out += "\xEF\xBF\xBD";
        i += unicode::invalid_sequence_length(text, i);
      }
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
  }
  out.push_back('"');
}

void reserve_answer(std::string& out, std::size_t bytes) {
  // Room as well for the few bytes that close the answer around this part:
  // regrowing a large answer for its last brace copies all of it.
  out.reserve(bytes + 4096);
  // Faulting in a large answer page by page costs more than writing it.
  const std::size_t spare = out.capacity() - out.size();
  if (spare >= 2 * big_alloc::kHugePage) big_alloc::advise_huge_pages(out.data() + out.size(), spare);
}

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace json_out
}  // namespace zentha
