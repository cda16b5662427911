/*
 * Reads command parameters from JSON, adding list and optional readers to the basic ones and
 * wording errors for the command's caller. An optional reader turns an absent or null value into
 * an empty optional, yet still fails on a value of the wrong type.
 */
#include "desktop/params.hpp"

namespace crv::desktop {

Result<std::vector<const Json*>> read_params_record(const Json& value, std::string_view struct_name,
                                                    std::span<const FieldSpec> fields) {
  // Wrong array lengths are caught before record_fields, whose message has other wording. Three
  // elements for two fields give "invalid length 3, expected fewer elements in array". Objects and
  // arrays of the right length pass straight through.
  if (value.is_array() && value.size() != fields.size()) {
    std::string n = std::to_string(value.size());
    if (value.size() > fields.size()) return fail("invalid length " + n + ", expected fewer elements in array");
    return fail("invalid length " + n + ", expected " + std::string(struct_name) + " with " +
                std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"));
  }
  return record_fields(value, struct_name, fields);
}

// The first element that is not a string fails the whole list; an empty array gives an empty list.
Result<std::vector<std::string>> read_string_list(const Json* v) {
  if (!v || !v->is_array()) return fail(invalid_type(v ? *v : Json(), "a sequence"));
  std::vector<std::string> out;
  for (const auto& el : *v) {
    auto s = read_string(&el);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::optional<std::uint32_t>> read_opt_u32(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto r = read_u32(v);
  if (!r) return tl::unexpected(r.error());
  return std::optional<std::uint32_t>(*r);
}

Result<std::optional<bool>> read_opt_bool(const Json* v) {
  if (!v || v->is_null()) return std::optional<bool>{};
  auto r = read_bool(v);
  if (!r) return tl::unexpected(r.error());
  return std::optional<bool>(*r);
}

Result<std::optional<std::vector<std::string>>> read_opt_string_list(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>{};
  auto r = read_string_list(v);
  if (!r) return tl::unexpected(r.error());
  return std::optional<std::vector<std::string>>(std::move(*r));
}

std::string params_error(std::string_view command, const Error& e) {
  return "invalid args `params` for command `" + std::string(command) + "`: " + e.full();
}

}  // namespace crv::desktop
