/*
 * Keeps one record per task on disk, as sessions/<task_id>/session.json under a given root, beside
 * a rounds directory of JSON files that this code lists and reads but does not write. Public calls
 * turn a task id into a path, then either read and parse the record or serialize and write it
 * whole. Nothing is cached, so each call sees what the disk holds at that moment. create_session
 * has to run first, because update_session_status rewrites a record it must be able to read.
 * session_tree joins the separate records through their parent session ids. Failures of files and
 * JSON come back as Result or Status values with a text.
 */
#include "zentha/session_log.hpp"

#include "common/json_text.hpp"
#include "common/os_file.hpp"
#include "common/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <system_error>

namespace zentha::session_log {

namespace fs = std::filesystem;
using crv::fail;

namespace {

using crv::os_error_text;

bool valid_utf8(std::string_view s) { return crv::utf8::valid(s); }

std::string lossy_utf8(std::string_view s) { return crv::utf8::lossy(s); }

// The whole file as UTF-8 text; errors are the system's (or the UTF-8) texts.
crv::Result<std::string> read_text(const fs::path& p) {
  auto out = crv::read_whole_file(p);
  if (out && !valid_utf8(*out)) return fail("stream did not contain valid UTF-8");
  return out;
}

// Written in place: created or truncated, then written.
crv::Status write_text(const fs::path& p, std::string_view text) { return crv::write_whole_file(p, text); }

std::string strip_exception_tag(std::string what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

// One JSON value, nothing but white space after it.
crv::Result<Json> parse_value(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
}

std::string describe(const Json& v) { return crv::json::describe(v); }

crv::Error invalid_type(const Json& v, std::string_view expected) {
  return crv::Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

crv::Result<std::string> get_string(const Json& v) {
  if (!v.is_string()) return tl::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Null counts as success with an empty optional, while any other non-string is an error. An absent
// key does not come through here; parse_session_meta accepts it by way of optional_field.
crv::Result<std::optional<std::string>> get_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = get_string(v);
  if (!s) return tl::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// The parser stores non-negative integers as unsigned, so 4294967295 passes and 4294967296 fails
// the range check. is_number_integer is true for unsigned values as well, so it has to be tested
// second, where it catches negatives such as -1. A float such as 2.0 gets the type error instead.
crv::Result<std::uint32_t> get_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
  return tl::unexpected(invalid_type(v, "u32"));
}

crv::Result<std::vector<std::string>> get_string_list(const Json& v) {
  if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& el : v) {
    auto s = get_string(el);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// The position in this table is the field's number everywhere: set_field's cases, the indexes in
// optional_field and the order of values in the array form all depend on it. Adding or moving a
// name means changing those together, along with the count written into the length message of
// parse_session_meta.
constexpr std::array<std::string_view, 10> kFields = {
    "session_id", "task_id",          "agent_id",          "status",            "started_at",
    "completed_at", "delegation_depth", "parent_session_id", "visited_agent_ids", "max_rounds"};

// Reads field `idx` of the record from `v`.
crv::Status set_field(SessionMeta& m, std::size_t idx, const Json& v) {
  // The target is assigned only after a successful read, so a failed field leaves the member as it
  // was.
  auto put = [](auto& dst, auto r) -> crv::Status {
    if (!r) return tl::unexpected(r.error());
    dst = std::move(*r);
    return {};
  };
  switch (idx) {
    case 0: return put(m.session_id, get_string(v));
    case 1: return put(m.task_id, get_string(v));
    case 2: return put(m.agent_id, get_string(v));
    case 3: return put(m.status, get_string(v));
    case 4: return put(m.started_at, get_string(v));
    case 5: return put(m.completed_at, get_opt_string(v));
    case 6: return put(m.delegation_depth, get_u32(v));
    case 7: return put(m.parent_session_id, get_opt_string(v));
    case 8: return put(m.visited_agent_ids, get_string_list(v));
    case 9: return put(m.max_rounds, get_u32(v));
    default: break;
  }
  return {};
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == key) return i;
  return std::nullopt;
}

// 5 is completed_at and 7 is parent_session_id, the two members that are std::optional and may be
// left out of an object.
bool optional_field(std::size_t idx) { return idx == 5 || idx == 7; }

// Does not check the task id itself: read_session does so first, and session_tree passes names
// taken from the directory listing.
crv::Result<SessionMeta> read_session_at(const fs::path& root, std::string_view task_id) {
  fs::path file = session_dir(root, task_id) / "session.json";
  auto text = read_text(file);
  if (!text) return fail("Failed to read " + lossy_utf8(file.native()) + ": " + text.error().full());
  auto meta = parse_session_meta(*text);
  if (!meta) return fail("Failed to parse session.json: " + meta.error().full());
  return meta;
}

// The directory comes from dir_task_id and not from meta.task_id, so an update goes back to the
// file it was read from even if the record names another task.
crv::Status write_session(const fs::path& root, std::string_view dir_task_id, const SessionMeta& meta) {
  std::string text;
  // The text is built completely before the file is opened and truncated. If a string is not valid
  // UTF-8, dump throws here and the existing session.json stays untouched.
  try {
    text = to_file_text(meta);
  } catch (const Json::exception& e) {
    return fail("JSON serialization error: " + strip_exception_tag(e.what()));
  }
  if (auto w = write_text(session_dir(root, dir_task_id) / "session.json", text); !w)
    return fail("Failed to write session.json: " + w.error().full());
  return {};
}

// Time 0 gives "1970-01-01T00:00:00Z". For four-digit years the text is 20 characters, so it fits
// the buffer with its terminator.
std::string format_utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// An id must be usable as a single directory name. Two dots in a row are refused anywhere, so
// "a..b" fails while "a.b" passes.
bool is_plain_task_id(std::string_view id) {
  if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
  // The bytes are taken as unsigned so that those of non-ASCII UTF-8 text, 0x80 and above, pass;
  // as signed chars they would be negative and fall under the 0x20 test.
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Joins the id without checking it. An absolute path on the right of "/" would replace the root,
// so callers check with is_plain_task_id beforehand.
fs::path session_dir(const fs::path& root, std::string_view task_id) {
  return root / "sessions" / fs::path(std::string(task_id));
}

std::string utc_now_text() {
  return format_utc(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

Json to_json(const SessionMeta& m) {
  Json j = Json::object();
  j["session_id"] = m.session_id;
  j["task_id"] = m.task_id;
  j["agent_id"] = m.agent_id;
  j["status"] = m.status;
  j["started_at"] = m.started_at;
  j["completed_at"] = m.completed_at ? Json(*m.completed_at) : Json(nullptr);
  j["delegation_depth"] = m.delegation_depth;
  j["parent_session_id"] = m.parent_session_id ? Json(*m.parent_session_id) : Json(nullptr);
  // Set to an array before the loop so that an empty list is written as [] and not as null, which
  // get_string_list would reject on the next read.
  j["visited_agent_ids"] = Json::array();
  for (const auto& a : m.visited_agent_ids) j["visited_agent_ids"].push_back(a);
  j["max_rounds"] = m.max_rounds;
  return j;
}

Json to_json(const SessionTreeNode& n) {
  Json j = Json::object();
  j["task_id"] = n.task_id;
  j["parent_task_id"] = n.parent_task_id ? Json(*n.parent_task_id) : Json(nullptr);
  j["depth"] = n.depth;
  return j;
}

// Indents by two spaces and leaves non-ASCII characters unescaped. Strict handling makes dump
// throw on invalid UTF-8, so a caller must be ready for a Json exception, as write_session is.
std::string to_file_text(const SessionMeta& meta) {
  return to_json(meta).dump(2, ' ', false, Json::error_handler_t::strict);
}

// Accepts two shapes: an object with keys in any order, or an array holding the ten values in
// kFields order.
crv::Result<SessionMeta> parse_session_meta(std::string_view text) {
  // Repeated keys of the record are an error; the kept-order map would
  // silently fold them, so the parser reports every top-level key.
  std::vector<std::string> top_keys;
  Json value;
  try {
    // Keys of the outermost object are reported at depth 1, so keys of nested objects are not
    // collected. Returning true keeps every parsed element in the result.
    value = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t ev, Json& parsed) {
      if (ev == Json::parse_event_t::key && depth == 1) top_keys.push_back(parsed.get<std::string>());
      return true;
    });
  } catch (const Json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }

  SessionMeta m;
  if (value.is_array()) {
    if (value.size() > kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto s = set_field(m, i, value[i]); !s) return tl::unexpected(s.error());
    // Checked after the values present were read, so a short array with a wrong type in it reports
    // the type error first. An overlong array is refused before any value is read.
    if (value.size() < kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct SessionMeta with 10 elements");
    return m;
  }
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct SessionMeta"));

  std::array<bool, kFields.size()> seen{};
  for (const auto& key : top_keys) {
    auto idx = field_index(key);
    // Unknown keys are ignored, even when repeated, because the duplicate check comes after this
    // one.
    if (!idx) continue;
    if (seen[*idx]) return fail("duplicate field `" + key + "`");
    seen[*idx] = true;
    if (auto s = set_field(m, *idx, value.at(key)); !s) return tl::unexpected(s.error());
  }
  // The first missing name in table order is reported: an empty object gives "missing field
  // `session_id`".
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i] && !optional_field(i)) return fail("missing field `" + std::string(kFields[i]) + "`");
  return m;
}

// Returns the new session id, such as "ses-t1-1700000000" for task t1. Calling it again for the
// same task replaces session.json and leaves files already in rounds alone.
crv::Result<std::string> create_session(const fs::path& root, std::string_view task_id, std::string_view agent_id,
                                        std::uint32_t delegation_depth,
                                        const std::optional<std::string>& parent_session_id,
                                        const std::vector<std::string>& visited_agent_ids, std::uint32_t max_rounds) {
  if (!is_plain_task_id(task_id)) return fail(kInvalidTaskId);
  std::string started_at = utc_now_text();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string session_id = "ses-" + std::string(task_id) + "-" + std::to_string(secs.count());

  std::error_code ec;
  // Creating the innermost directory also creates its parents, so write_session finds the task's
  // directory in place. Directories that already exist are not an error.
  fs::create_directories(session_dir(root, task_id) / "rounds", ec);
  if (ec) return fail("Failed to create session dir: " + os_error_text(ec));

  SessionMeta m;
  m.session_id = session_id;
  m.task_id = std::string(task_id);
  m.agent_id = std::string(agent_id);
  m.status = "running";
  m.started_at = std::move(started_at);
  m.delegation_depth = delegation_depth;
  m.parent_session_id = parent_session_id;
  m.visited_agent_ids = visited_agent_ids;
  m.max_rounds = max_rounds;
  if (auto w = write_session(root, task_id, m); !w) return tl::unexpected(w.error());
  return session_id;
}

crv::Result<SessionMeta> read_session(const fs::path& root, std::string_view task_id) {
  if (!is_plain_task_id(task_id)) return fail(kInvalidTaskId);
  return read_session_at(root, task_id);
}

// Without completed_at the stored value is kept, so this call cannot clear it. The file is
// rewritten from the ten known fields, so any other keys it held are dropped.
crv::Status update_session_status(const fs::path& root, std::string_view task_id, std::string_view status,
                                  const std::optional<std::string>& completed_at) {
  auto meta = read_session(root, task_id);
  if (!meta) return tl::unexpected(meta.error());
  meta->status = std::string(status);
  if (completed_at) meta->completed_at = completed_at;
  return write_session(root, task_id, *meta);
}

crv::Result<std::vector<std::string>> list_rounds(const fs::path& root, std::string_view task_id) {
  if (!is_plain_task_id(task_id)) return fail(kInvalidTaskId);
  fs::path dir = session_dir(root, task_id) / "rounds";
  std::error_code ec;
  // Missing (its metadata cannot be read): no rounds yet.
  if (auto st = fs::status(dir, ec); ec || st.type() == fs::file_type::not_found) return std::vector<std::string>{};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read rounds dir: " + os_error_text(ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = lossy_utf8(it->path().filename().native());
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(std::move(name));
  }
  // Directory order is unspecified, hence the sort. It compares bytes, not numbers: "10.json"
  // comes before "2.json" unless the names are zero-padded.
  std::stable_sort(names.begin(), names.end());
  return names;
}

// All or nothing: one unreadable or malformed round fails the whole call and is named in the
// error. list_rounds has checked the task id before the path is built here.
crv::Result<std::vector<Json>> read_rounds(const fs::path& root, std::string_view task_id) {
  auto names = list_rounds(root, task_id);
  if (!names) return tl::unexpected(names.error());
  fs::path dir = session_dir(root, task_id) / "rounds";
  std::vector<Json> out;
  for (const auto& name : *names) {
    auto text = read_text(dir / name);
    if (!text) return fail("Failed to read " + name + ": " + text.error().full());
    auto v = parse_value(*text);
    if (!v) return fail("Failed to parse " + name + ": " + v.error().full());
    out.push_back(std::move(*v));
  }
  return out;
}

// Returns directory names without looking for a session.json inside, so a listed name may still
// fail in read_session. A missing sessions directory gives an empty list.
crv::Result<std::vector<std::string>> list_sessions(const fs::path& root) {
  fs::path dir = root / "sessions";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::vector<std::string>{};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read sessions dir: " + os_error_text(ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!fs::is_directory(it->path(), kind_ec)) continue;  // follows a symbolic link
    names.push_back(lossy_utf8(it->path().filename().native()));
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

// Walks breadth first from the session of root_task_id. With B and C started by A, and D by B, the
// result is A, B, C, D; siblings follow the sorted directory names. Parent links hold session ids,
// while the nodes returned hold task ids.
crv::Result<std::vector<SessionTreeNode>> session_tree(const fs::path& root, std::string_view root_task_id) {
  auto names = list_sessions(root);
  if (!names) return tl::unexpected(names.error());
  // Names come from the directory itself, so each is one real component.
  std::vector<SessionMeta> candidates;
  // Records that cannot be read or parsed are left out without an error, and sessions below them
  // are then not reached.
  for (const auto& name : *names)
    if (auto m = read_session_at(root, name)) candidates.push_back(std::move(*m));

  // Matches the task_id stored in the record, not the directory name. No match gives an empty
  // tree, not an error.
  auto root_it = std::find_if(candidates.begin(), candidates.end(),
                              [&](const SessionMeta& m) { return m.task_id == root_task_id; });
  if (root_it == candidates.end()) return std::vector<SessionTreeNode>{};

  std::vector<SessionTreeNode> nodes;
  nodes.push_back({std::string(root_task_id), std::nullopt, 0});
  // Parent links may form a cycle; a session already queued is not listed or
  // walked again, so the walk always ends.
  std::set<std::string> queued{root_it->session_id};
  std::deque<std::string> queue{root_it->session_id};
  while (!queue.empty()) {
    std::string current = std::move(queue.front());
    queue.pop_front();
    // Every queued id came from a candidate, so the search finds one and each child gets a parent
    // task.
    std::optional<std::string> parent_task;
    for (const auto& c : candidates)
      if (c.session_id == current) {
        parent_task = c.task_id;
        break;
      }
    for (const auto& c : candidates) {
      // An empty optional compares unequal to any string, so sessions without a parent are skipped
      // here.
      if (c.parent_session_id != current) continue;
      if (!queued.insert(c.session_id).second) continue;
      // The depth is the delegation_depth recorded in the child, not the distance walked; only the
      // root is given a fixed 0.
      nodes.push_back({c.task_id, parent_task, c.delegation_depth});
      queue.push_back(c.session_id);
    }
  }
  return nodes;
}

}  // namespace zentha::session_log
