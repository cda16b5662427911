#pragma once
// JSON reading that keeps member order and refuses a repeated member name
// (instead of letting the later one silently win), and the compact writer
// used for the store's records.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace zentha {

using Json = nlohmann::ordered_json;

// Parses exactly one JSON value (surrounding JSON white space allowed). The
// error text is the parser's message, or "duplicate key \"<name>\"".
[[nodiscard]] crv::Result<Json> parse_json(std::string_view text);

namespace json_out {
// Appends text as a JSON string literal: quote, backslash and control
// characters escaped, everything else verbatim; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
}  // namespace json_out

}  // namespace zentha
