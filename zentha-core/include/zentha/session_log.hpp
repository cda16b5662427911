#pragma once
// The session log: one directory per agent task under <storage>/sessions/,
// holding the session record session.json and the rounds/ directory that the
// agent backend fills with one JSON file per round. Plain file-system
// operations; nothing is kept in memory and nothing is locked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace zentha::session_log {

using Json = nlohmann::ordered_json;

struct SessionMeta {
  std::string session_id;
  std::string task_id;
  std::string agent_id;
  std::string status;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::uint32_t delegation_depth = 0;
  std::optional<std::string> parent_session_id;
  std::vector<std::string> visited_agent_ids;
  std::uint32_t max_rounds = 0;
};

struct SessionTreeNode {
  std::string task_id;
  std::optional<std::string> parent_task_id;
  std::uint32_t depth = 0;
};

// A task id names one directory under sessions/: it must be one plain path
// component, so that no id can place a session elsewhere.
bool is_plain_task_id(std::string_view task_id);
inline constexpr const char* kInvalidTaskId = "Invalid task_id";

// <root>/sessions/<task_id>; touches nothing.
std::filesystem::path session_dir(const std::filesystem::path& root, std::string_view task_id);

crv::Result<std::string> create_session(const std::filesystem::path& root, std::string_view task_id,
                                        std::string_view agent_id, std::uint32_t delegation_depth,
                                        const std::optional<std::string>& parent_session_id,
                                        const std::vector<std::string>& visited_agent_ids, std::uint32_t max_rounds);
crv::Result<SessionMeta> read_session(const std::filesystem::path& root, std::string_view task_id);
crv::Status update_session_status(const std::filesystem::path& root, std::string_view task_id, std::string_view status,
                                  const std::optional<std::string>& completed_at);
crv::Result<std::vector<std::string>> list_rounds(const std::filesystem::path& root, std::string_view task_id);
crv::Result<std::vector<Json>> read_rounds(const std::filesystem::path& root, std::string_view task_id);
crv::Result<std::vector<std::string>> list_sessions(const std::filesystem::path& root);
crv::Result<std::vector<SessionTreeNode>> session_tree(const std::filesystem::path& root, std::string_view root_task_id);

// The record as a JSON object, keys in field order, null for absent values.
Json to_json(const SessionMeta& meta);
Json to_json(const SessionTreeNode& node);
// session.json's text: two-space pretty form, no line feed at the end.
std::string to_file_text(const SessionMeta& meta);
// Reads the record from session.json's text (an object, or an array of the
// ten fields); errors are the JSON reader's messages.
crv::Result<SessionMeta> parse_session_meta(std::string_view text);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_now_text();

}  // namespace zentha::session_log
