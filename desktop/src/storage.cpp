/*
 * Lays out the app's storage tree, seeds it from bundled resources and locates bundled files and
 * the runtime environment file. Seeding walks the source tree and decides per file whether an
 * existing copy may be replaced, so local data survives unless a rule forces an update. A failed
 * copy or an unreadable directory is passed over in silence, whereas failure to create the storage
 * root is reported. The lookups give an empty optional or a default path when nothing fits.
 */
#include "desktop/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "desktop/process.hpp"
#include "desktop/text.hpp"

namespace crv::desktop {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& p) { return crv::read_whole_file(p); }

Status write_file(const fs::path& p, std::string_view content) { return crv::write_whole_file(p, content); }

// Searches depth first. A depth of 1 covers the entries of dir itself and nothing below. The limit
// also ends the walk when directory links form a loop, since links are followed. Directory order
// is unspecified, so with several matches it isn't fixed which one is returned.
std::optional<fs::path> find_file_recursively(const fs::path& dir, const std::string& name, unsigned depth) {
  if (depth == 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code sec;
    // Directories are only descended into, so one that bears the wanted name is not a match.
    if (fs::is_directory(p, sec)) {  // links followed
      if (auto found = find_file_recursively(p, name, depth - 1)) return found;
    } else if (p.filename().native() == name) {
      return p;
    }
  }
  return std::nullopt;
}

void copy_if_needed(const fs::path& source, const fs::path& target, bool force) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  bool target_exists = !ec && fs::exists(st);
  if (target_exists) {
    // Without force an existing target is left alone, whatever its content.
    if (!force) return;
    auto a = read_file(source);
    auto b = read_file(target);
    // If either side can't be read there is no basis for a comparison, so the target stays as it
    // is.
    if (!a || !b) return;
    // Equal content skips the write and the permission step, which leaves the target's
    // modification time untouched.
    if (*a == *b) return;
  }
  auto content = read_file(source);
  if (!content) return;
  if (!write_file(target, *content)) return;
  // Permissions follow a successful write, so an executable resource stays executable. A failure
  // here is ignored and the copied content remains.
  auto perms = fs::status(source, ec).permissions();
  if (!ec) fs::permissions(target, perms, fs::perm_options::replace, ec);
}

void seed_dir_recursive(const fs::path& source, const fs::path& target, bool force) {
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = fs::status(it->path(), sec);
    if (sec) continue;
    const std::string name = it->path().filename().native();
    if (fs::is_regular_file(st)) {
      // A file named zentha.jsonl is refreshed at any depth, even where the caller didn't force
      // its siblings.
      copy_if_needed(it->path(), target / name, force || name == "zentha.jsonl");
    } else if (fs::is_directory(st)) {
      // The directory has to exist before files are copied into it. A failure isn't checked here;
      // it shows up as failed copies further down.
      fs::create_directories(target / name, sec);
      seed_dir_recursive(it->path(), target / name, force);
    }
  }
}

void seed_storage_from_resources(const fs::path& source, const fs::path& storage_root) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return;
  fs::directory_iterator it(source, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name)) continue;
    std::error_code sec;
    auto st = fs::status(it->path(), sec);
    if (sec) continue;
    if (fs::is_regular_file(st)) {
      // At the top level only files like zentha.jsonl or zentha-x.jsonl are taken, and they
      // replace an existing copy that differs. Other loose files are ignored.
      if (name.starts_with("zentha") && name.ends_with(".jsonl")) copy_if_needed(it->path(), storage_root / name, true);
    } else if (fs::is_directory(st)) {
      // These three directories are not seeded, even on an empty storage root.
      if (name == "ipc" || name == "apps" || name == "auth") continue;
      fs::create_directories(storage_root / name, sec);
      // Bundled fragments and secrets overwrite differing local copies; in other directories
      // existing files win, apart from zentha.jsonl.
      seed_dir_recursive(it->path(), storage_root / name, name == "fragments" || name == "secrets");
    }
  }
}

// Yields pairs in file order and keeps duplicates, so the user of the list decides which one
// counts. The line export KEY="a b" gives KEY and a b without the quotes.
EnvPairs parse_env_file_text(std::string_view text) {
  EnvPairs out;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > 6 && line.starts_with("export ")) line = trim(line.substr(7));
    // The first equals sign splits the line, so A=b=c gives the value b=c.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = trim(line.substr(eq + 1));
    // The length check keeps a lone quote from counting as both opening and closing. One matching
    // pair is removed, and escapes inside are left as they are.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

// Candidates are tried in order and the first regular file decides alone; files are not merged. A
// path from the environment variable that names no file falls through to the defaults.
EnvPairs load_runtime_env_file_vars(const fs::path& ald, const Environment& env) {
  std::vector<fs::path> candidates;
  if (auto v = env.get("CORVANE_ENV_FILE"); v && is_valid_utf8(*v)) {
    std::string_view t = trim(*v);
    if (!t.empty()) candidates.emplace_back(std::string(t));
  }
  candidates.push_back(ald / ".env");
  candidates.push_back(ald / "backend.env");
  candidates.push_back(ald / "backend" / ".env");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec)) continue;
    auto text = read_file(c);
    // A chosen file that can't be read or isn't UTF-8 ends the search with no variables, instead
    // of moving on to the next candidate.
    if (!text || !is_valid_utf8(*text)) return {};
    return parse_env_file_text(*text);
  }
  return {};
}

Result<StoragePaths> StoragePaths::ensure(const fs::path& ald) {
  fs::path root = ald / "storage";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("create storage dir: " + os_error_text(ec));
  for (const char* sub : {"auth", "api", "config", "artifact", "sessions", "ipc", "fragments/default",
                          "fragments/auth", "fragments/api", "fragments/config"}) {
    std::error_code sec;
    // Existing directories are no error, so this can run at each start. Failures for
    // subdirectories are ignored; only the root is required.
    fs::create_directories(root / sub, sec);
  }
  return StoragePaths{root, root / "zentha.jsonl"};
}

std::optional<fs::path> bundled_corvaned_path(const AppDirs& dirs) {
  if (!dirs.executable || !dirs.executable->has_parent_path()) return std::nullopt;
  // The path is returned without checking that the file exists; bundled_corvaned_info reports that
  // separately.
  return dirs.executable->parent_path() / "corvaned";
}

std::optional<fs::path> bundled_backend_path(const AppDirs& dirs) {
  if (!dirs.executable || !dirs.executable->has_parent_path()) return std::nullopt;
  fs::path p = dirs.executable->parent_path() / "backend";
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

fs::path choose_ontology(const fs::path& default_file, std::string_view log) {
  fs::path dir = default_file.parent_path();
  std::optional<std::string> found;
  for (std::string_view raw : split_lines(log)) {
    std::string_view line = trim(raw);
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) return default_file;  // ends the scan
    // The JSON starts after the first blank: in 17 {"world_model":{"ontology_file":"x.json"}} the
    // part before it is skipped and x.json is the name. Records that don't parse or lack these
    // keys are passed over.
    auto parsed = parse_json(line.substr(blank + 1));
    if (!parsed) continue;
    const Json& v = parsed->value;
    if (!v.is_object()) continue;
    auto wm = v.find("world_model");
    if (wm == v.end() || !wm->is_object()) continue;
    auto of = wm->find("ontology_file");
    if (of == wm->end() || !of->is_string()) continue;
    std::string_view name = trim(of->get_ref<const std::string&>());
    // Later lines overwrite earlier ones, so the newest entry in the log wins; a blank name
    // doesn't reset it.
    if (!name.empty()) found = std::string(name);
  }
  if (!found) return default_file;
  fs::path candidate = dir / *found;
  std::error_code ec;
  // A configured name counts only if the file exists; otherwise the default is used.
  if (fs::exists(candidate, ec)) return candidate;
  return default_file;
}

std::optional<fs::path> resolve_bundled_ontology_path(const AppDirs& dirs) {
  auto res = dirs.resource_dir();
  if (!res) return std::nullopt;
  auto def = find_file_recursively(*res, "base_ontology.json", 10);
  if (!def || !def->has_parent_path()) return std::nullopt;
  auto ald = dirs.app_local_data();
  // From here on a default file is known, so a missing data directory or an unreadable log falls
  // back to it instead of failing.
  if (!ald) return def;
  auto log = read_file(*ald / "storage" / "config" / "zentha.jsonl");
  if (!log || !is_valid_utf8(*log)) return def;
  return choose_ontology(*def, *log);
}

fs::path seed_source_for(const fs::path& res) {
  auto found = find_file_recursively(res, "base_ontology.json", 10);
  // Going up two levels turns res/a/ontology/base_ontology.json into res/a/storage. The last test
  // rules out the root directory, whose parent is itself.
  if (found && found->has_parent_path() && found->parent_path().has_parent_path() &&
      found->parent_path().parent_path() != found->parent_path()) {
    return found->parent_path().parent_path() / "storage";
  }
  return res / "storage";
}

Json bundled_corvaned_info(const AppDirs& dirs) {
  Json out = Json::object();
  auto p = bundled_corvaned_path(dirs);
  if (!p) {
    out["path"] = nullptr;
    out["exists"] = false;
    return out;
  }
  std::error_code ec;
  out["path"] = path_text(*p);
  out["exists"] = fs::is_regular_file(*p, ec);
  return out;
}

}  // namespace crv::desktop
