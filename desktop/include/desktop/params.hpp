#pragma once
// Reading the `params` records of the agent and session commands: an object
// (unknown keys ignored, null for an optional key meaning absent) or an array
// of all fields in order, with the JSON reader's messages.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "desktop/json.hpp"

namespace crv::desktop {

Result<std::vector<const Json*>> read_params_record(const Json& value, std::string_view struct_name,
                                                    std::span<const FieldSpec> fields);
Result<std::vector<std::string>> read_string_list(const Json* v);
Result<std::optional<std::uint32_t>> read_opt_u32(const Json* v);
Result<std::optional<bool>> read_opt_bool(const Json* v);
Result<std::optional<std::vector<std::string>>> read_opt_string_list(const Json* v);

// The command's answer for a record that cannot be read.
std::string params_error(std::string_view command, const Error& e);

}  // namespace crv::desktop
