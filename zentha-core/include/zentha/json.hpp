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
// Makes room for an answer of about `bytes` before it is written; large
// answers get memory that is cheap to fault in. Reserving more than is
// written costs address space only.
void reserve_answer(std::string& out, std::size_t bytes);

// Writes items [begin, end) separated by commas, `item(out, i)` writing item
// i. Long runs are sized from their first items, so the text is laid out
// once instead of regrowing (and being copied) while it is written.
template <class Item>
void append_items(std::string& out, std::size_t begin, std::size_t end, const Item& item) {
  constexpr std::size_t kSample = 64;
  const std::size_t start = out.size();
  for (std::size_t i = begin; i < end; ++i) {
    if (i == begin + kSample && end - begin >= 4 * kSample) {
      const std::size_t per_item = (out.size() - start) / kSample + 1;
      reserve_answer(out, out.size() + per_item * (end - i) / 4 * 5 + 4096);
    }
    if (i != begin) out.push_back(',');
    item(out, i);
  }
}

// A JSON array of `count` items.
template <class Item>
void append_array(std::string& out, std::size_t count, const Item& item) {
  out.push_back('[');
  append_items(out, 0, count, item);
  out.push_back(']');
}
}  // namespace json_out

}  // namespace zentha
