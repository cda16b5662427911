/*
 * Turns a store id and a stored name into paths below the `artifact` directory, which sits beside
 * the path named by ZENTHA_PATH, and lists, reveals or copies what is found there. Each command
 * first resolves its store, which checks the id and confirms that the directory stays inside the
 * artifact root. The listing commands create the store directory on demand, while the reveal and
 * copy commands only look up an existing entry. Both listings build their items through the same
 * filter, so they agree on which entries are skipped. Failures come back as error results carrying
 * the text for the caller.
 */
#include "desktop/vault.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>

#include "desktop/onboarding.hpp"
#include "desktop/process.hpp"
#include "desktop/text.hpp"

namespace crv::desktop::vault {

namespace fs = std::filesystem;

std::optional<std::string> mime_for_name(std::string_view name) {
  auto dot = name.rfind('.');
  // A name without a dot is looked up whole, so a file called "pdf" gets application/pdf.
  // "a.tar.zip" is judged by "zip" alone, and "notes." leaves an empty extension and no type.
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::pair<const char*, const char*> kTable[] = {
      {"md", "text/markdown"},      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"svg", "image/svg+xml"},     {"webp", "image/webp"},       {"csv", "text/csv"},
      {"txt", "text/plain"},        {"htm", "text/html"},         {"html", "text/html"},
      {"xml", "application/xml"},   {"json", "application/json"}, {"zip", "application/zip"},
      {"doc", "application/msword"}, {"docx", "application/msword"},
      {"xls", "application/vnd.ms-excel"}, {"xlsx", "application/vnd.ms-excel"}};
  if (ext.empty()) return std::nullopt;
  for (const auto& [e, m] : kTable)
    if (ext == e) return std::string(m);
  return std::nullopt;
}

// Blank input selects the store "default". Otherwise the trimmed id is returned, so " work " and
// "work" name the same directory.
Result<std::string> store_id(std::string_view store) {
  std::string_view id = trim(store);
  if (id.empty()) return std::string("default");
  // A store id names one directory below artifact/, never a way out of it.
  bool bad = id == "." || id == "..";
  // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 letters would be
  // negative, fall below 0x20 and be rejected as control characters.
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) bad = true;
  if (bad) return fail("Invalid store id");
  return std::string(id);
}

namespace {

// Yields the directory holding the ZENTHA_PATH entry, so "/data/app.db" gives "/data". An unset
// variable, invalid UTF-8 and a bare file name all fail with the wording the caller passes in.
Result<fs::path> store_file_parent(const Environment& env, const char* no_parent_text) {
  auto zp = env.get("ZENTHA_PATH");
  if (!zp || !is_valid_utf8(*zp)) return fail(no_parent_text);
  fs::path p(*zp);
  if (!p.has_parent_path()) return fail(no_parent_text);
  return p.parent_path();
}

// Whether `inner` equals `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  // Comparing components rather than characters keeps "/a/bc" from counting as below "/a/b". A
  // ".." is compared like an ordinary name, so callers resolve both paths with fs::canonical
  // first.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The store directory must itself lie inside the artifact root once links
// are resolved; a store directory that leads elsewhere is no vault. A store
// directory that does not exist holds nothing and passes.
Status confined_store_root(const fs::path& artifact, const fs::path& root) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return {};
  fs::path canon_artifact = fs::canonical(artifact, ec);
  // Equality is refused as well: a store linked back to the artifact root would take in the
  // directories of all stores.
  if (ec || canon_root == canon_artifact || !within(canon_root, canon_artifact)) return fail("Invalid store id");
  return {};
}

// Strips the leading components of `root` from `p` without touching the disk:
// "/v/artifact/default/a/b.md" under "/v/artifact/default" gives "a/b.md". A mismatch gives no
// value.
std::optional<fs::path> relative_under(const fs::path& p, const fs::path& root) {
  auto i = p.begin();
  for (auto o = root.begin(); o != root.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == p.end() || *i != *o) return std::nullopt;
  }
  fs::path rel;
  for (; i != p.end(); ++i) rel /= *i;
  return rel;
}

// Writes one code point as one to four bytes, six bits to each continuation byte. For 0xE9, the
// top bits 3 give 0xC3 and the low bits 0x29 give 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lower-cased UTF-8 (names reaching here are valid UTF-8).
std::string unicode_lower(const std::string& s) {
  // Created once and kept for the life of the process. If the locale cannot be made, letters
  // beyond ASCII keep their case and only A to Z are folded.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 110xxxxx starts two bytes, 1110xxxx three, and anything else
    // from 0x80 up is taken as four.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    // Shortens a sequence cut off by the end of the string, so the loop below never reads past it.
    if (i + n > s.size()) n = s.size() - i;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp < 0x80) {
      append_utf8(out, (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp);
    } else {
      append_utf8(out, loc ? static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp);
    }
    i += n;
  }
  return out;
}

std::string stored_name_of(const fs::path& rel) {
  std::string s = lossy_utf8(rel.native());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The item for one directory entry, or none when it is skipped.
std::optional<Json> item_for(const fs::directory_entry& e, const fs::path& root, bool& is_dir) {
  std::string name = e.path().filename().native();
  // Skipping a directory here also hides its contents from cmd_list_all, which descends only into
  // directories that yield an item.
  if (!is_valid_utf8(name) || name.starts_with('.')) return std::nullopt;
  auto rel = relative_under(e.path(), root);
  if (!rel) return std::nullopt;
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link is neither a directory nor a
  // regular file below and is dropped. This also keeps the walk in cmd_list_all from looping
  // through links.
  auto st = e.symlink_status(ec);
  if (ec) return std::nullopt;
  Json item = Json::object();
  item["name"] = name;
  item["stored_name"] = stored_name_of(*rel);
  if (fs::is_directory(st)) {
    is_dir = true;
    item["kind"] = "dir";
    item["size"] = nullptr;
    item["mime"] = nullptr;
    item["modified_at"] = nullptr;
    return item;
  }
  if (!fs::is_regular_file(st)) return std::nullopt;
  is_dir = false;
  item["kind"] = "file";
  struct stat sb;
  // The file may vanish between the status check and this call; the item is then still listed,
  // with null in place of the size.
  if (::lstat(e.path().c_str(), &sb) == 0) {
    item["size"] = static_cast<std::uint64_t>(sb.st_size);
  } else {
    item["size"] = nullptr;
  }
  auto mime = mime_for_name(name);
  item["mime"] = mime ? Json(*mime) : Json(nullptr);
  if (::lstat(e.path().c_str(), &sb) == 0) {
    auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(sb.st_mtim.tv_sec) + std::chrono::nanoseconds(sb.st_mtim.tv_nsec)));
    item["modified_at"] = format_system_time(t);
  } else {
    item["modified_at"] = nullptr;
  }
  return item;
}

}  // namespace

// Used by the listing commands. The id is checked before anything is created, and confinement is
// checked after creation because a missing directory would pass that check unexamined. A creation
// error is not reported here; cmd_list_items then finds no directory and returns an empty list for
// the root.
Result<fs::path> resolve_store_artifact_root(const Environment& env, std::string_view store) {
  auto id = store_id(store);
  if (!id) return tl::unexpected(id.error());
  auto parent = store_file_parent(env, "Invalid ZENTHA_PATH");
  if (!parent) return tl::unexpected(parent.error());
  fs::path root = *parent / "artifact" / *id;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (auto confined = confined_store_root(*parent / "artifact", root); !confined)
    return tl::unexpected(confined.error());
  return root;
}

// Returns the canonical path of an existing entry and creates nothing. The entry may be a
// directory as well as a file.
Result<fs::path> resolve_artifact_path(const Environment& env, std::string_view stored_name, std::string_view store) {
  if (trim(stored_name).empty()) return fail("stored_name is required");
  auto id = store_id(store);
  if (!id) return tl::unexpected(id.error());
  auto parent = store_file_parent(env, "Invalid ZENTHA_PATH; no parent directory");
  if (!parent) return tl::unexpected(parent.error());
  fs::path root = *parent / "artifact" / *id;
  if (auto confined = confined_store_root(*parent / "artifact", root); !confined)
    return tl::unexpected(confined.error());
  std::error_code ec;
  // Joining an absolute name discards `root` entirely, and ".." or links can lead elsewhere, so
  // the result counts only after the `within` check on canonical paths below.
  fs::path canon = fs::canonical(root / fs::path(std::string(stored_name)), ec);
  if (ec) return fail("Artifact file not found on disk");
  // Only entries inside the store's own tree are served; links out of it and
  // parent-directory steps are treated as absent.
  fs::path canon_root = fs::canonical(root, ec);
  if (ec || !within(canon, canon_root)) return fail("Artifact file not found on disk");
  (void)fs::status(canon, ec);
  if (ec) return fail("Artifact file not found on disk");
  return canon;
}

// Reads a single level. A directory that cannot be opened gives an empty array, and an error
// partway through keeps the items collected so far.
Json scan_dir_items(const fs::path& dir, const fs::path& root) {
  std::vector<std::pair<Json, bool>> items;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return Json::array();
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    bool is_dir = false;
    if (auto item = item_for(*it, root, is_dir)) items.emplace_back(std::move(*item), is_dir);
  }
  // Names that differ only in case compare equal, and the stable sort leaves them in the order the
  // directory returned them.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second;  // directories first
    return unicode_lower(a.first["name"].template get<std::string>()) <
           unicode_lower(b.first["name"].template get<std::string>());
  });
  Json out = Json::array();
  for (auto& [item, d] : items) out.push_back(std::move(item));
  return out;
}

Result<Json> cmd_list_items(const Environment& env, std::string_view store, std::string_view prefix) {
  auto root = resolve_store_artifact_root(env, store);
  if (!root) return tl::unexpected(root.error());
  std::string norm(trim(prefix));
  std::replace(norm.begin(), norm.end(), '\\', '/');
  std::string_view p = norm;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // `p` is a view into `norm`, so its text is copied out before `norm` is overwritten. A prefix of
  // "\a\b/" becomes "a/b" here and is reported as "a/b/".
  norm = std::string(p);
  fs::path dir = norm.empty() ? *root : *root / norm;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    // The prefix may still contain ".." or pass through a link, so both sides are resolved before
    // they are compared. The root itself is accepted.
    fs::path cd = fs::canonical(dir, ec);
    if (ec) return fail(os_error_text(ec));
    fs::path cr = fs::canonical(*root, ec);
    if (ec) return fail(os_error_text(ec));
    if (!within(cd, cr)) return fail("Not found");
    Json out = Json::object();
    out["ok"] = true;
    out["prefix"] = norm.empty() ? std::string() : norm + "/";
    out["items"] = scan_dir_items(dir, *root);
    return out;
  }
  // A root that is not there counts as an empty store, whereas any other missing prefix is an
  // error.
  if (fs::path(dir).lexically_normal() == fs::path(*root).lexically_normal()) {
    Json out = Json::object();
    out["ok"] = true;
    out["prefix"] = "";
    out["items"] = Json::array();
    return out;
  }
  return fail("Prefix not found");
}

// Produces one flat array for the whole tree, walking it with an explicit stack instead of
// recursion. Items follow directory order and are not sorted; each directory's item precedes its
// contents. Directories that cannot be opened contribute nothing further, without failing the
// command.
Result<Json> cmd_list_all(const Environment& env, std::string_view store) {
  auto root = resolve_store_artifact_root(env, store);
  if (!root) return tl::unexpected(root.error());
  Json out = Json::array();
  std::vector<fs::path> stack{*root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      bool is_dir = false;
      auto item = item_for(*it, *root, is_dir);
      if (!item) continue;
      out.push_back(std::move(*item));
      // The path is taken from the iterator because the item has already been moved into `out`,
      // and it must be read before the iterator advances.
      if (is_dir) stack.push_back(it->path());
    }
  }
  return out;
}

// Success is reported as JSON null; the effect is the reveal itself.
Result<Json> cmd_show_in_folder(const Environment& env, DesktopTools& tools, std::string_view stored_name,
                                std::string_view store) {
  auto path = resolve_artifact_path(env, stored_name, store);
  if (!path) return tl::unexpected(path.error());
  if (auto r = tools.reveal(*path); !r) return fail("Failed to reveal in Finder: " + r.error().full());
  return Json(nullptr);
}

Result<Json> cmd_copy_to_clipboard(const Environment& env, DesktopTools& tools, std::string_view stored_name,
                                   std::string_view store) {
  auto path = resolve_artifact_path(env, stored_name, store);
  if (!path) return tl::unexpected(path.error());
  auto r = tools.copy_file_to_clipboard(*path);
  if (!r) {
    // Separates a tool that never started from a script that ran and reported failure, so the two
    // get different messages.
    if (r.error().could_not_run) return fail("Failed to execute osascript: " + r.error().text);
    return fail("AppleScript failed: " + r.error().text);
  }
  return Json(nullptr);
}

}  // namespace crv::desktop::vault
