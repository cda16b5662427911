// Reading and writing the JSON text of one InstanceData. A small reader of its
// own keeps the core free of exceptions and gives positioned messages.
#include <cstdint>
#include <optional>

#include "graph_core/registry.hpp"
#include "json_text.hpp"
#include "utf8.hpp"

namespace graph_core {
namespace {

// Counts arrays and objects open at the same time: 128 are accepted and the 129th fails. This
// bounds the recursion of skip_value(), which follows the nesting of the input.
constexpr int kMaxDepth = 128;

// Reads one text in a single forward pass, looking at the next byte before taking it. Each reading
// method leaves the position just after what it took. The first error is handed up through all
// callers and ends the read, which is why failing paths do not restore depth_.
class InstanceReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit InstanceReader(std::string_view in) : in_(in) {}

  crv::Result<InstanceData> read() {
    // Checking the whole text first lets read_string() copy bytes from 0x80 up without looking at
    // them again.
    if (auto fault = detail::check_utf8(in_)) {
      // Report where the bad bytes start.
      advance_to(fault->valid_up_to);
      return fail_here(detail::describe(*fault));
    }
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a value");
    crv::Result<InstanceData> data;
    if (peek() == '{') {
      data = read_object_form();
    } else if (peek() == '[') {
      data = read_array_form();
    } else {
      return fail_invalid_type("struct InstanceData");
    }
    if (!data) return data;
    skip_ws();
    // Whitespace may follow the record, but nothing else.
    if (!eof()) return fail_peek("trailing characters");
    return data;
  }

 private:
  // ---- positions and errors -------------------------------------------------
  bool eof() const { return pos_ >= in_.size(); }
  // Needs !eof(); callers test for the end first.
  char peek() const { return in_[pos_]; }
  // Every byte has to be taken through here, because the line and column in messages are derived
  // from what it records.
  void bump() {
    if (in_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
  void advance_to(std::size_t target) {
    while (pos_ < target) bump();
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) bump();
  }

  // The column counts bytes, not characters, so a two-byte letter earlier in the line moves it by
  // two.
  tl::unexpected<crv::Error> fail_at(std::string msg, std::size_t column) const {
    return crv::fail(msg + " at line " + std::to_string(line_) + " column " + std::to_string(column));
  }
  // After the bytes read so far.
  tl::unexpected<crv::Error> fail_here(std::string msg) const { return fail_at(std::move(msg), pos_ - line_start_); }
  // At the byte looked at but not yet taken.
  tl::unexpected<crv::Error> fail_peek(std::string msg) const {
    // Columns start at 1. With four bytes of the line taken, fail_here() reports column 4 and this
    // reports 5, the byte being looked at. At the end of the text there is no such byte, so both
    // report 4.
    return fail_at(std::move(msg), pos_ - line_start_ + (eof() ? 0 : 1));
  }
  // Judges the kind by the first byte alone, without reading the value: `nope` where a string is
  // expected is reported as null. Must not be called at the end of the text.
  tl::unexpected<crv::Error> fail_invalid_type(const char* expected) const {
    const char* kind = nullptr;
    switch (peek()) {
      case 'n': kind = "null"; break;
      case 't': case 'f': kind = "boolean"; break;
      case '"': kind = "string"; break;
      case '[': kind = "sequence"; break;
      case '{': kind = "map"; break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) kind = "number";
    }
    if (!kind) return fail_peek("expected value");
    return fail_peek(std::string("invalid type: ") + kind + ", expected " + expected);
  }

  crv::Status enter() {
    // Callers enter before taking the bracket, so the reported column is that of the bracket that
    // went too deep.
    if (++depth_ > kMaxDepth) return fail_peek("recursion limit exceeded");
    return {};
  }
  void leave() { --depth_; }

  // ---- values ---------------------------------------------------------------
  crv::Status expect_value_start() {
    // Success means there is a byte to look at, so callers may peek() straight away.
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a value");
    return {};
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four digits, highest first, in either case. A bad digit is not taken, so the
  // message points at it.
  crv::Result<std::uint32_t> read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail_here("EOF while parsing a string");
      const int h = hex_value(peek());
      if (h < 0) return fail_peek("invalid escape");
      bump();
      v = v << 4 | static_cast<std::uint32_t>(h);
    }
    return v;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate; read_string() sees to both.
  // Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // At an opening quote.
  crv::Result<std::string> read_string() {
    bump();
    std::string out;
    for (;;) {
      if (eof()) return fail_here("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        bump();
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out.push_back(c);
        bump();
        continue;
      }
      bump();
      if (eof()) return fail_here("EOF while parsing a string");
      const char e = peek();
      // The escape letter is taken before it is judged, so the column in "invalid escape" includes
      // it.
      bump();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto cp = read_hex4();
          if (!cp) return tl::unexpected(cp.error());
          std::uint32_t code = *cp;
          // A trailing surrogate is only valid as the second half of a pair, and that half is read
          // below, so one met here stands alone.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            // Near the end of the text substr() returns fewer than two bytes, which simply compare
            // unequal.
            if (in_.substr(pos_, 2) != "\\u") return fail_here("lone leading surrogate in hex escape");
            bump();
            bump();
            auto low = read_hex4();
            if (!low) return tl::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail_here("invalid escape");
      }
    }
  }

  crv::Result<std::string> read_string_value() {
    if (auto st = expect_value_start(); !st) return tl::unexpected(st.error());
    if (peek() != '"') return fail_invalid_type("a string");
    return read_string();
  }

  // Stops right after the word. In `truex` the x is left for the read_separator() call that
  // follows a skipped value, which refuses it.
  crv::Status expect_literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return fail_here("EOF while parsing a value");
      if (peek() != c) return fail_peek("expected ident");
      bump();
    }
    return {};
  }

  // Checks the form of a number without converting it, so a value such as 1e999 cannot overflow
  // anything.
  crv::Status skip_number() {
    auto digits = [&] {
      std::size_t n = 0;
      while (!eof() && peek() >= '0' && peek() <= '9') {
        bump();
        ++n;
      }
      return n;
    };
    if (peek() == '-') bump();
    if (eof()) return fail_here("EOF while parsing a value");
    // A leading zero stands alone: in `01` the number ends after the 0, and the 1 is refused as a
    // missing separator.
    if (peek() == '0') {
      bump();
    } else if (digits() == 0) {
      return fail_peek("invalid number");
    }
    if (!eof() && peek() == '.') {
      bump();
      if (digits() == 0) return fail_peek("invalid number");
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      bump();
      if (!eof() && (peek() == '+' || peek() == '-')) bump();
      if (digits() == 0) return fail_peek("invalid number");
    }
    return {};
  }

  // Separator after an element of an array or object: true when the closing
  // bracket was taken.
  crv::Result<bool> read_separator(char close, const char* what) {
    skip_ws();
    if (eof()) return fail_here(std::string("EOF while parsing ") + what);
    if (peek() == close) {
      bump();
      return true;
    }
    // Besides the closing bracket, only a comma may follow an element.
    if (peek() != ',') return fail_peek(std::string("expected `,` or `") + close + "`");
    bump();
    skip_ws();
    // Looking past the comma is what refuses `[1,]`. If the text ends here the answer is false,
    // and the reader of the next element reports the end.
    if (!eof() && peek() == close) return fail_peek("trailing comma");
    return false;
  }

  // Reads a member name and its colon; at the opening quote or elsewhere.
  crv::Result<std::string> read_member_name() {
    // Takes the colon too, so the caller goes straight on to the value.
    skip_ws();
    if (eof()) return fail_here("EOF while parsing an object");
    if (peek() != '"') return fail_peek("key must be a string");
    auto name = read_string();
    if (!name) return name;
    skip_ws();
    if (eof()) return fail_here("EOF while parsing an object");
    if (peek() != ':') return fail_peek("expected `:`");
    bump();
    return name;
  }

  // Unknown members are dropped, but their syntax is still checked in full, including escapes in
  // strings. Names repeated inside a skipped object are accepted.
  crv::Status skip_value() {
    if (auto st = expect_value_start(); !st) return st;
    switch (peek()) {
      case '"': {
        auto s = read_string();
        if (!s) return tl::unexpected(s.error());
        return {};
      }
      case 't': return expect_literal("true");
      case 'f': return expect_literal("false");
      case 'n': return expect_literal("null");
      case '[': {
        if (auto st = enter(); !st) return st;
        bump();
        skip_ws();
        // The empty list is handled apart because the loop below demands an element on each pass.
        if (!eof() && peek() == ']') {
          bump();
        } else {
          for (;;) {
            if (auto st = skip_value(); !st) return st;
            auto closed = read_separator(']', "a list");
            if (!closed) return tl::unexpected(closed.error());
            if (*closed) break;
          }
        }
        leave();
        return {};
      }
      case '{': {
        if (auto st = enter(); !st) return st;
        bump();
        skip_ws();
        if (!eof() && peek() == '}') {
          bump();
        } else {
          for (;;) {
            auto name = read_member_name();
            if (!name) return tl::unexpected(name.error());
            if (auto st = skip_value(); !st) return st;
            auto closed = read_separator('}', "an object");
            if (!closed) return tl::unexpected(closed.error());
            if (*closed) break;
          }
        }
        leave();
        return {};
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return skip_number();
        return fail_peek("expected value");
    }
  }

  // Accepts strings only: a null or a number among the elements fails the whole list.
  crv::Result<std::vector<std::string>> read_string_list() {
    if (auto st = expect_value_start(); !st) return tl::unexpected(st.error());
    if (peek() != '[') return fail_invalid_type("a sequence");
    if (auto st = enter(); !st) return tl::unexpected(st.error());
    bump();
    std::vector<std::string> out;
    skip_ws();
    if (!eof() && peek() == ']') {
      bump();
    } else {
      for (;;) {
        auto s = read_string_value();
        if (!s) return tl::unexpected(s.error());
        out.push_back(std::move(*s));
        auto closed = read_separator(']', "a list");
        if (!closed) return tl::unexpected(closed.error());
        if (*closed) break;
      }
    }
    leave();
    return out;
  }

  crv::Result<LeafValues> read_leaf_values() {
    if (auto st = expect_value_start(); !st) return tl::unexpected(st.error());
    if (peek() != '{') return fail_invalid_type("a map");
    if (auto st = enter(); !st) return tl::unexpected(st.error());
    bump();
    LeafValues out;
    // A repeated name keeps its first place and takes the later values.
    std::unordered_map<std::string, std::size_t> place;
    skip_ws();
    if (!eof() && peek() == '}') {
      bump();
    } else {
      for (;;) {
        auto name = read_member_name();
        if (!name) return tl::unexpected(name.error());
        auto values = read_string_list();
        if (!values) return tl::unexpected(values.error());
        // The key is copied into the map, so the name is still intact for the move below. Example:
        // {"a":["1"],"b":[],"a":["2"]} gives a with ["2"], then b with an empty list.
        auto [at, added] = place.try_emplace(*name, out.size());
        if (added) {
          out.emplace_back(std::move(*name), std::move(*values));
        } else {
          out[at->second].second = std::move(*values);
        }
        auto closed = read_separator('}', "an object");
        if (!closed) return tl::unexpected(closed.error());
        if (*closed) break;
      }
    }
    leave();
    return out;
  }

  crv::Result<InstanceData> read_object_form() {
    if (auto st = enter(); !st) return tl::unexpected(st.error());
    bump();
    // The optionals tell an absent member from an empty one: "instance_id":"" counts as present,
    // both for the duplicate test and for the checks at the end.
    std::optional<std::string> type, id;
    std::optional<LeafValues> leaves;
    std::optional<std::vector<std::string>> order;
    skip_ws();
    if (!eof() && peek() == '}') {
      bump();
    } else {
      for (;;) {
        auto name = read_member_name();
        if (!name) return tl::unexpected(name.error());
        const std::string& n = *name;
        // Tested before the value is read, so the position reported is just after the repeated
        // name's colon.
        auto duplicate = [&] { return fail_here("duplicate field `" + n + "`"); };
        if (n == "instance_type" || n == "instance_id") {
          auto& slot = n == "instance_type" ? type : id;
          if (slot) return duplicate();
          auto v = read_string_value();
          if (!v) return tl::unexpected(v.error());
          slot = std::move(*v);
        } else if (n == "leaf_values") {
          if (leaves) return duplicate();
          auto v = read_leaf_values();
          if (!v) return tl::unexpected(v.error());
          leaves = std::move(*v);
        } else if (n == "petiole_order") {
          if (order) return duplicate();
          auto v = read_string_list();
          if (!v) return tl::unexpected(v.error());
          order = std::move(*v);
        } else if (auto st = skip_value(); !st) {
          return tl::unexpected(st.error());
        }
        auto closed = read_separator('}', "an object");
        if (!closed) return tl::unexpected(closed.error());
        if (*closed) break;
      }
    }
    leave();
    if (!type) return fail_here("missing field `instance_type`");
    if (!id) return fail_here("missing field `instance_id`");
    if (!leaves) return fail_here("missing field `leaf_values`");
    if (!order) return fail_here("missing field `petiole_order`");
    return InstanceData{std::move(*type), std::move(*id), std::move(*leaves), std::move(*order)};
  }

  // The same record by position: type, id, leaf values, petiole order. All four are required.
  crv::Result<InstanceData> read_array_form() {
    if (auto st = enter(); !st) return tl::unexpected(st.error());
    bump();
    InstanceData data;
    auto invalid_length = [&](int got) {
      return fail_here("invalid length " + std::to_string(got) + ", expected struct InstanceData with 4 elements");
    };
    for (int index = 0; index < 4; ++index) {
      skip_ws();
      if (eof()) return fail_here("EOF while parsing a list");
      // Tested before the comma, so a list that closes early reports how many elements it had:
      // `["T","i"]` gives length 2.
      if (peek() == ']') {
        bump();
        return invalid_length(index);
      }
      if (index > 0) {
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        bump();
        skip_ws();
        if (!eof() && peek() == ']') return fail_peek("trailing comma");
      }
      crv::Status st;
      switch (index) {
        case 0:
        case 1: {
          auto v = read_string_value();
          if (!v) return tl::unexpected(v.error());
          (index == 0 ? data.instance_type : data.instance_id) = std::move(*v);
          break;
        }
        case 2: {
          auto v = read_leaf_values();
          if (!v) return tl::unexpected(v.error());
          data.leaf_values = std::move(*v);
          break;
        }
        case 3: {
          auto v = read_string_list();
          if (!v) return tl::unexpected(v.error());
          data.petiole_order = std::move(*v);
          break;
        }
      }
    }
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a list");
    if (peek() != ']') {
      // A comma here means a fifth element, which gets a message of its own.
      if (peek() == ',') return fail_peek("trailing characters in a struct InstanceData with 4 elements");
      return fail_peek("expected `,` or `]`");
    }
    bump();
    leave();
    return data;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Index of the current line's first byte; columns are counted from it.
  std::size_t line_start_ = 0;
  int depth_ = 0;
};

}  // namespace

crv::Result<InstanceData> parse_instance_json(std::string_view json) { return InstanceReader(json).read(); }

// Writes the object form that parse_instance_json() reads. Branches keep their order in
// leaf_values, so storing and reading back does not reorder them. An empty record still gets all
// four members, since the reader requires them.
std::string instance_to_json(const InstanceData& data) {
  using detail::append_json_string;
  std::string out = "{\"instance_type\":";
  append_json_string(out, data.instance_type);
  out += ",\"instance_id\":";
  append_json_string(out, data.instance_id);
  out += ",\"leaf_values\":{";
  bool first = true;
  for (const auto& [name, values] : data.leaf_values) {
    if (!first) out.push_back(',');
    first = false;
    // No quotes are added around names or values here; append_json_string() has to supply them.
    append_json_string(out, name);
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out.push_back(',');
      append_json_string(out, values[i]);
    }
    out.push_back(']');
  }
  out += "},\"petiole_order\":[";
  for (std::size_t i = 0; i < data.petiole_order.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, data.petiole_order[i]);
  }
  out += "]}";
  return out;
}

}  // namespace graph_core
