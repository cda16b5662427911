#include "zentha/json.hpp"

#include <charconv>
#include <unordered_set>
#include <utility>
#include <vector>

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

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending verbatim run
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      char32_t cp;
      std::size_t n = unicode::decode(text, i, cp);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out.append(text.substr(run, i - run));
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          // An invalid UTF-8 sequence: one replacement character for it.
          out += "\xEF\xBF\xBD";
          i += unicode::invalid_sequence_length(text, i);
          run = i;
          continue;
        }
    }
    ++i;
    run = i;
  }
  out.append(text.substr(run));
  out.push_back('"');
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
