#pragma once
// JSON with kept key order, the record rules of command arguments and of the
// program's own files, and the one way the program writes JSON files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace crv::desktop {

using Json = nlohmann::ordered_json;

// A parsed JSON text plus what the parser saw of repeated keys, which the
// kept-order map would otherwise silently fold into the last value.
struct ParsedJson {
  Json value;
  // top-level key -> reader message for a key repeated at or below it
  std::map<std::string, std::string> duplicate_under;
  std::optional<std::string> first_duplicate;  // anywhere in the document
};

// Parses one JSON value (white space around it allowed). The error is the
// reader's message.
Result<ParsedJson> parse_json(std::string_view text);

// Pretty-printed with two spaces, members in their order, no line feed at the
// end; invalid UTF-8 inside strings becomes U+FFFD.
std::string to_pretty(const Json& value);
// Compact form, invalid UTF-8 replaced likewise.
std::string to_compact(const Json& value);

// Text of a byte string with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string path_text(const std::filesystem::path& p);
bool is_valid_utf8(std::string_view bytes);

// "string \"x\"", "integer `5`", "map", ... as the readers' messages name them.
std::string describe_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// Reading a record that comes either as an object (unknown keys ignored, null
// for an optional field meaning absent) or as an array of all its fields in
// order.
struct FieldSpec {
  std::string_view name;
  bool required;
};
// One pointer per field: nullptr for an absent optional field. A required
// field given as null yields a pointer to that null so that its reader names
// the wrong type.
Result<std::vector<const Json*>> record_fields(const Json& value, std::string_view struct_name,
                                               std::span<const FieldSpec> fields);

Result<std::string> read_string(const Json* v);
Result<bool> read_bool(const Json* v);
Result<std::uint16_t> read_u16(const Json* v);
Result<std::uint32_t> read_u32(const Json* v);
Result<std::optional<std::string>> read_opt_string(const Json* v);

}  // namespace crv::desktop
