#pragma once
// Input records of the graph routes: form-encoded query strings read into
// fixed records, and the JSON bodies of the traversal and context-hits
// routes. A refusal is the plain-text answer the route gives instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvaned/http_message.hpp"
#include "zentha/context_hits.hpp"
#include "zentha/traverse.hpp"

namespace corvaned::graph::input {

// name=value pairs, percent-decoded, "+" read as a blank, invalid UTF-8
// replaced; a pair without "=" has the empty value.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

enum class Kind { Text, U32, U64 };

struct Field {
  std::string_view name;
  Kind kind = Kind::Text;
  bool required = false;
};

struct Value {
  std::optional<std::string> text;
  std::optional<std::uint64_t> number;
  bool present() const { return text.has_value(); }
};

// One Value per field, in field order; or the 400 refusal.
std::variant<std::vector<Value>, http::Response> read_query(const http::Request& request,
                                                            const std::vector<Field>& fields);

struct ContextHitsBody {
  std::string store_id = "default";
  std::vector<zentha::ContextAnchor> anchors;
  std::optional<std::int64_t> max_depth;
  std::vector<std::string> target_leaf_types;
};

// 415 / 413 / 400 / 422 refusals as the framework gives them.
std::variant<zentha::TraverseLevelsBody, http::Response> read_traverse_body(const http::Request& request);
std::variant<ContextHitsBody, http::Response> read_context_hits_body(const http::Request& request);

}  // namespace corvaned::graph::input
