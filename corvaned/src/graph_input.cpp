/*
 * Turns the query string or JSON body of a request into typed records, or into a plain-text
 * refusal handed back in the same variant. For queries, parse_form splits and decodes the pairs,
 * and read_query matches them against the field list its caller passes. For bodies, read_json
 * checks content type, size and syntax in that order, and the two body readers then walk the keys
 * of the object. The small readers report a wrong type as an optional BodyError, empty on success,
 * and the first one found ends the reading with a 422.
 */
#include "graph_input.hpp"

#include <charconv>

#include "corvaned/internal.hpp"
#include "zentha/json.hpp"
#include "zentha/unicode.hpp"

namespace corvaned::graph::input {

namespace {

// Gives -1 for a character that is no hex digit; callers test for that before they do arithmetic
// with the result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are kept as they stand: "%4" at the end of the text or "%zz" comes out
// unchanged. "%41" becomes 4 * 16 + 1 = 65, the letter A. The "+" test looks at the raw text, so
// "%2B" yields a real plus sign and not a blank.
std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Validity is checked on the whole decoded text, since a character such as "%C3%A9" arrives as
  // two escapes that mean nothing apart.
  return zentha::unicode::to_valid_utf8(out);
}

http::Response query_refusal(const std::string& what) {
  return http::Response::text(400, "Failed to deserialize query string: " + what);
}

// An unsigned decimal number, as the query reader takes it (one leading "+"
// allowed); the error text otherwise.
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  // The empty text and a lone "+" get different messages, so the two tests cannot be merged.
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  // Checking every character first leaves overflow as the one way from_chars can fail below; a
  // minus sign is refused here as an invalid digit.
  for (char c : digits)
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Covers both limits: a number beyond 64 bits fails in from_chars, while 4294967296 parses but
  // exceeds the maximum passed for a U32 field.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || v > max)
    return std::string("number too large to fit in target type");
  return v;
}

using Json = zentha::Json;

// Describes the value that was found, for the first half of a type error. Scalars are quoted with
// their content, while arrays and objects are named by shape, which keeps a large body out of the
// message.
std::string json_type_text(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::string: return "string " + j.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Text of a misfit between the JSON and the record, without the status or the common prefix;
// body_refusal adds those.
struct BodyError {
  std::string text;
};

// The number 5 where text is wanted gives "invalid type: integer `5`, expected a string".
BodyError type_error(const Json& j, std::string_view expected) {
  return BodyError{"invalid type: " + json_type_text(j) + ", expected " + std::string(expected)};
}

// The JSON of a body, or the refusal.
std::variant<Json, http::Response> read_json(const http::Request& request) {
  // The order of the checks decides the status when several apply: a body that is too large and
  // also has the wrong content type gets 415, not 413. Parsing comes last, so an oversized body is
  // not parsed.
  if (!internal::is_json_content_type(request.headers))
    return http::Response::text(415, "Expected request with `Content-Type: application/json`");
  if (request.body_too_large)
    return http::Response::text(413, "Failed to buffer the request body: length limit exceeded");
  auto parsed = zentha::parse_json(request.body);
  if (!parsed) {
    const std::string& why = parsed.error().outermost();
    // A repeated key is well-formed JSON that does not fit the record.
    if (why.rfind("duplicate key", 0) == 0)
      return http::Response::text(422, "Failed to deserialize the JSON body into the target type: " + why);
    return http::Response::text(400, "Failed to parse the request body as JSON: " + why);
  }
  return std::move(*parsed);
}

http::Response body_refusal(const std::string& why) {
  return http::Response::text(422, "Failed to deserialize the JSON body into the target type: " + why);
}

// Leaves the target untouched on failure. Null counts as a wrong type here; fields that may be
// null go through read_opt_string.
std::optional<BodyError> read_string(const Json& j, std::string_view name, std::string& out) {
  if (!j.is_string()) return BodyError{std::string(name) + ": " + type_error(j, "a string").text};
  out = j.get<std::string>();
  return std::nullopt;
}

std::optional<BodyError> read_opt_string(const Json& j, std::string_view name, std::optional<std::string>& out) {
  // Null means the same as a missing key: the field stays as it was.
  if (j.is_null()) return std::nullopt;
  std::string s;
  if (auto e = read_string(j, name, s)) return e;
  out = std::move(s);
  return std::nullopt;
}

// Appends to the target as it goes, so after an error the items before the bad one are already in
// it. Callers must drop the target in that case.
std::optional<BodyError> read_strings(const Json& j, std::string_view name, std::vector<std::string>& out) {
  if (!j.is_array()) return BodyError{std::string(name) + ": " + type_error(j, "a sequence").text};
  for (const Json& item : j) {
    if (!item.is_string()) return BodyError{std::string(name) + ": " + type_error(item, "a string").text};
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

// A signed 64-bit integer: no fraction, no exponent, within range.
std::optional<BodyError> read_opt_i64(const Json& j, std::string_view name, std::optional<std::int64_t>& out) {
  if (j.is_null()) return std::nullopt;
  // Unsigned values are kept out of this branch so that they reach the range check below instead
  // of being converted unchecked.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return std::nullopt;
  }
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    // 9223372036854775807 is the largest value that passes; 9223372036854775808 would not fit the
    // signed type and is refused as an invalid value, not as an invalid type.
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v);
      return std::nullopt;
    }
    return BodyError{std::string(name) + ": invalid value: integer `" + std::to_string(v) + "`, expected i64"};
  }
  return BodyError{std::string(name) + ": " + type_error(j, "i64").text};
}

}  // namespace

// Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value. The
// first "=" divides the pair: "a=b=c" gives the name "a" and the value "b=c".
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  // The bound includes the size itself, so a trailing "&" leads to one more pass with an empty
  // pair, which is skipped like the one between two adjacent "&".
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(decode_component(pair), std::string());
      else
        out.emplace_back(decode_component(pair.substr(0, eq)), decode_component(pair.substr(eq + 1)));
    }
    // After the last pair this is one past the size, which ends the loop.
    pos = amp + 1;
  }
  return out;
}

// Pairs whose name matches no field are ignored, even when repeated. Pairs are judged in query
// order, and the first fault decides the refusal; missing fields are looked for after all pairs
// have been read.
std::variant<std::vector<Value>, http::Response> read_query(const http::Request& request,
                                                            const std::vector<Field>& fields) {
  std::vector<Value> values(fields.size());
  if (auto query = request.query()) {
    for (auto& [name, value] : parse_form(*query)) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        // Relies on text being set for numeric fields too, as happens below; otherwise a repeated
        // number would replace the first.
        if (values[i].present()) return query_refusal("duplicate field `" + name + "`");
        const Field& f = fields[i];
        if (f.kind != Kind::Text) {
          const std::uint64_t max = f.kind == Kind::U32 ? UINT32_MAX : UINT64_MAX;
          auto parsed = parse_unsigned(value, max);
          if (auto* why = std::get_if<std::string>(&parsed)) return query_refusal(name + ": " + *why);
          values[i].number = std::get<std::uint64_t>(parsed);
        }
        values[i].text = std::move(value);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A field given with an empty value counts as present: "name=" satisfies a required Text
    // field, while a numeric field has already been refused for it.
    if (fields[i].required && !values[i].present())
      return query_refusal("missing field `" + std::string(fields[i].name) + "`");
  }
  return values;
}

// Keys the record does not know are skipped. A null store_id is refused, while the other keys read
// here accept null as not given.
std::variant<zentha::TraverseLevelsBody, http::Response> read_traverse_body(const http::Request& request) {
  auto json = read_json(request);
  if (auto* refusal = std::get_if<http::Response>(&json)) return std::move(*refusal);
  const Json& j = std::get<Json>(json);
  if (!j.is_object()) return body_refusal(type_error(j, "struct TraverseLevelsBody").text);
  zentha::TraverseLevelsBody body;
  for (const auto& [key, value] : j.items()) {
    std::optional<BodyError> e;
    if (key == "store_id") {
      e = read_string(value, key, body.store_id);
    } else if (key == "startKey") {
      e = read_opt_string(value, key, body.start_key);
    } else if (key == "startKeys") {
      // Null leaves start_keys unset, whereas an empty array sets it to an empty list. The local
      // list keeps a half-read array out of the record.
      if (!value.is_null()) {
        std::vector<std::string> keys;
        e = read_strings(value, key, keys);
        if (!e) body.start_keys = std::move(keys);
      }
    } else if (key == "startInstanceType") {
      e = read_opt_string(value, key, body.start_instance_type);
    } else if (key == "startInstanceId") {
      e = read_opt_string(value, key, body.start_instance_id);
    } else if (key == "maxDepth") {
      e = read_opt_i64(value, key, body.max_depth);
    } else if (key == "algo") {
      e = read_opt_string(value, key, body.algo);
    }
    if (e) return body_refusal(e->text);
  }
  return body;
}

// An absent store_id keeps the default of the record. The anchors and target_leaf_types keys must
// be there, but their arrays may be empty, hence flags for the keys instead of a look at the list
// sizes.
std::variant<ContextHitsBody, http::Response> read_context_hits_body(const http::Request& request) {
  auto json = read_json(request);
  if (auto* refusal = std::get_if<http::Response>(&json)) return std::move(*refusal);
  const Json& j = std::get<Json>(json);
  if (!j.is_object()) return body_refusal(type_error(j, "struct ContextHitsBody").text);
  ContextHitsBody body;
  bool have_anchors = false, have_targets = false;
  for (const auto& [key, value] : j.items()) {
    std::optional<BodyError> e;
    if (key == "store_id") {
      e = read_string(value, key, body.store_id);
    } else if (key == "anchors") {
      have_anchors = true;
      if (!value.is_array()) {
        e = BodyError{"anchors: " + type_error(value, "a sequence").text};
      } else {
        for (const Json& a : value) {
          if (!a.is_object()) {
            e = BodyError{"anchors: " + type_error(a, "struct ContextAnchor").text};
            break;
          }
          zentha::ContextAnchor anchor;
          // Reset for each anchor, so that one complete anchor cannot cover for a field missing in
          // the next.
          bool have_type = false, have_id = false;
          for (const auto& [akey, avalue] : a.items()) {
            if (akey == "instance_type") {
              have_type = true;
              e = read_string(avalue, "anchors.instance_type", anchor.instance_type);
            } else if (akey == "instance_id") {
              have_id = true;
              e = read_string(avalue, "anchors.instance_id", anchor.instance_id);
            }
            // Leaves the loop over the members; the tests on e below then carry the error out
            // through the loop over the anchors to the refusal.
            if (e) break;
          }
          // An anchor lacking both fields is reported for instance_type, because the second test
          // is skipped once an error is set.
          if (!e && !have_type) e = BodyError{"anchors: missing field `instance_type`"};
          if (!e && !have_id) e = BodyError{"anchors: missing field `instance_id`"};
          if (e) break;
          body.anchors.push_back(std::move(anchor));
        }
      }
    } else if (key == "max_depth") {
      e = read_opt_i64(value, key, body.max_depth);
    } else if (key == "target_leaf_types") {
      have_targets = true;
      e = read_strings(value, key, body.target_leaf_types);
    }
    if (e) return body_refusal(e->text);
  }
  if (!have_anchors) return body_refusal("missing field `anchors`");
  if (!have_targets) return body_refusal("missing field `target_leaf_types`");
  return body;
}

}  // namespace corvaned::graph::input
