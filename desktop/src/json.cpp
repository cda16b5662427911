/*
 * Turns JSON text into values and values into typed fields, with error messages that name the
 * expected type. parse_json also notes repeated keys, which the JSON library would otherwise
 * accept silently. record_fields then picks the fields of a record as pointers, and the read_
 * functions check and convert one pointer each. In those readers a null pointer stands for an
 * absent field and is treated like JSON null.
 */
#include "desktop/json.hpp"

#include "common/json_text.hpp"
#include "common/utf8.hpp"

#include <set>

namespace crv::desktop {

namespace {

std::string strip_exception_tag(std::string what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

}  // namespace

// Malformed text fails, but repeated keys do not: they are recorded next to the value and the
// caller decides. The first message overall goes to first_duplicate, and the first one below each
// top-level key goes to duplicate_under.
Result<ParsedJson> parse_json(std::string_view text) {
  ParsedJson out;
  // One set of keys per object still open, innermost last, so the same key in two different
  // objects is no duplicate.
  std::vector<std::set<std::string>> seen;
  std::string top_key;
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // Keys of the root object arrive at depth 1. In {"a":{"b":1,"b":2}} top_key is "a" when
        // the second "b" arrives, so the message is filed under "a". With an array at the root,
        // top_key stays empty.
        if (depth == 1) top_key = key;
        if (!seen.empty() && !seen.back().insert(key).second) {
          std::string msg = "duplicate field `" + key + "`";
          if (!out.first_duplicate) out.first_duplicate = msg;
          out.duplicate_under.try_emplace(top_key, msg);
        }
        break;
      }
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::value:
        break;
    }
    // Returning false would drop the element from the result.
    return true;
  };
  try {
    out.value = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
  return out;
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw.
std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_valid_utf8(std::string_view bytes) { return crv::utf8::valid(bytes); }

std::string lossy_utf8(std::string_view bytes) { return crv::utf8::lossy(bytes); }

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string describe_json(const Json& v) { return crv::json::describe(v); }

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// Accepts a record as an object looked up by name or as an array matched by position. The result
// has one entry per field in the order of fields, so callers index it by that order. The pointers
// refer into value, which must outlive them. Unknown object keys are ignored.
Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view struct_name,
                                               std::span<const FieldSpec> fields) {
  std::vector<const Json*> out;
  out.reserve(fields.size());
  if (value.is_object()) {
    for (const auto& f : fields) {
      auto it = value.find(std::string(f.name));
      // An optional field gives a null pointer whether it is missing or null. A required field
      // holding null is passed on, so that its reader reports the wrong type.
      if (it == value.end() || (!f.required && it->is_null())) {
        if (f.required) return fail("missing field `" + std::string(f.name) + "`");
        out.push_back(nullptr);
      } else {
        out.push_back(&*it);
      }
    }
    return out;
  }
  if (value.is_array()) {
    // An array cannot leave out optional fields; they have to be present as null.
    if (value.size() != fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(struct_name) +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Json& el = value[i];
      out.push_back(!fields[i].required && el.is_null() ? nullptr : &el);
    }
    return out;
  }
  return fail(invalid_type(value, struct_name));
}

Result<std::string> read_string(const Json* v) {
  if (!v || !v->is_string()) return fail(invalid_type(v ? *v : Json(), "a string"));
  return v->get<std::string>();
}

Result<bool> read_bool(const Json* v) {
  if (!v || !v->is_boolean()) return fail(invalid_type(v ? *v : Json(), "a boolean"));
  return v->get<bool>();
}

namespace {
template <class T>
Result<T> read_unsigned(const Json* v, std::string_view name) {
  if (!v) return fail(invalid_type(Json(), name));
  // This test must come first, because is_number_integer is also true for unsigned values. The
  // parser stores integers without a minus sign as unsigned, so -1 reaches the later check, while
  // 1.0 is a float and ends as an invalid type.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    // For u16 the value 65535 passes and 65536 fails.
    if (n > std::numeric_limits<T>::max()) return fail("invalid value: integer `" + v->dump() + "`, expected " + std::string(name));
    return static_cast<T>(n);
  }
  if (v->is_number_integer()) return fail("invalid value: integer `" + v->dump() + "`, expected " + std::string(name));
  return fail(invalid_type(*v, name));
}
}  // namespace

Result<std::uint16_t> read_u16(const Json* v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Json* v) { return read_unsigned<std::uint32_t>(v, "u32"); }

Result<std::optional<std::string>> read_opt_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return tl::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace crv::desktop
