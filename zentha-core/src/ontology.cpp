/*
 * Locates the ontology file, reads it and turns its JSON into lookup tables by object key, type
 * and normalised name. Loading runs in three steps: choose a path from the argument, the
 * environment or a config log, read the bytes, and index the text. The choice may end in a path
 * that does not exist, which then surfaces as a read error. Indexing can also be used alone on
 * text already in memory. The path helpers work on the text of a path and do not touch the disk.
 */
#include "zentha/ontology.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <system_error>

#include "zentha/json.hpp"
#include "zentha/records.hpp"
#include "zentha/unicode.hpp"

namespace zentha {
namespace fs = std::filesystem;

namespace paths {

namespace {
// Components of a path the lexical way: empty components and "." after the
// first component are dropped.
struct Split {
  bool absolute = false;
  std::vector<std::string> parts;
};

// A trailing slash only adds an empty component, which is dropped: "a/b/" gives a and b. A ".." is
// kept as a component and not resolved.
Split split(const std::string& s) {
  Split out;
  out.absolute = !s.empty() && s[0] == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    // A leading "." survives only in a relative path: "./a" keeps it, while "/./a" and "a/./b"
    // lose it.
    if (!part.empty() && !(part == "." && !(first && !out.absolute))) out.parts.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

// Joins the first count components; count must not exceed the number of parts.
std::string join(const Split& sp, std::size_t count) {
  std::string out = sp.absolute ? "/" : "";
  for (std::size_t k = 0; k < count; ++k) {
    if (k) out.push_back('/');
    out += sp.parts[k];
  }
  return out;
}
}  // namespace

// The parent of "/a" is "/" and that of "a" is an empty path. Only a path without components, such
// as "/", has none.
std::optional<fs::path> parent(const fs::path& p) {
  Split sp = split(p.native());
  if (sp.parts.empty()) return std::nullopt;
  return fs::path(join(sp, sp.parts.size() - 1));
}

// A path that ends in "." or ".." names no file, while "a/b/" still gives b.
std::optional<fs::path> file_name(const fs::path& p) {
  Split sp = split(p.native());
  if (sp.parts.empty()) return std::nullopt;
  const std::string& last = sp.parts.back();
  if (last == ".." || last == ".") return std::nullopt;
  return fs::path(last);
}

// Different spellings of a path share one key: "a//b/" and "a/./b" both become "a/b".
std::string component_key(const fs::path& p) {
  Split sp = split(p.native());
  return join(sp, sp.parts.size());
}

std::string display(const fs::path& p) { return unicode::to_valid_utf8(p.native()); }

}  // namespace paths

namespace {

// The error_code form does not throw on a file system error; a path that cannot be examined counts
// as missing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A variable that is set but empty gives an empty text, not nullopt.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Reads a whole file; false with the system's error on failure.
bool read_file(const fs::path& p, std::string& out, std::error_code& ec) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  // Cleared only after the open succeeded, so a failed open leaves out as it was; a failed read
  // can leave part of the file in it.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data came, so the read is tried again.
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Each useful line is a first word, a space and a JSON object holding world_model.ontology_file.
// Lines of another shape are skipped, and a log that cannot be read or is not UTF-8 gives nullopt.
std::optional<std::string> ontology_name_from_config_log(const fs::path& log) {
  std::string text;
  std::error_code ec;
  if (!read_file(log, text, ec) || !unicode::is_valid_utf8(text)) return std::nullopt;
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = unicode::trim(line);
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto value = parse_json(line.substr(space + 1));
    if (!value || !value->is_object()) continue;
    auto wm = value->find("world_model");
    if (wm == value->end() || !wm->is_object()) continue;
    auto of = wm->find("ontology_file");
    if (of == wm->end() || !of->is_string()) continue;
    std::string_view name = unicode::trim(of->get_ref<const std::string&>());
    if (name.empty()) continue;
    // No early exit: a later line replaces the name, so the last one in the log wins.
    found = std::string(name);
  }
  return found;
}

// The first two characters of t, or t whole when it has fewer.
std::string first_two_chars(std::string_view t) {
  std::size_t i = 0;
  for (int k = 0; k < 2 && i < t.size(); ++k) {
    char32_t cp;
    std::size_t n = unicode::decode(t, i, cp);
    // An undecodable byte counts as one character, which also keeps the loop moving.
    i += n ? n : 1;
  }
  return std::string(t.substr(0, i));
}

// A missing or non-numeric entry is Unspecified. A float or a negative number is taken as One, so
// 3.0 gives One, while 5 gives Many with 5.
PetioleCardinality read_cardinality(const Json& q) {
  auto it = q.find("cardinality");
  if (it == q.end() || !it->is_number()) return {PetioleCardinality::Kind::Unspecified, 0};
  if (it->is_number_float()) return {PetioleCardinality::Kind::One, 0};
  // The integer test is also true for unsigned values, so the second test singles out the signed
  // ones.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    if (it->get<std::int64_t>() < 0) return {PetioleCardinality::Kind::One, 0};
  }
  auto low = static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xFFFFFFFFu);
  if (low == 1) return {PetioleCardinality::Kind::One, 0};
  return {PetioleCardinality::Kind::Many, low};
}

// Returns null for a non-object as well as for an absent name, so lookups can be chained on data
// of unknown shape. The pointer refers into o and lasts no longer than it.
const Json* member(const Json& o, const char* name) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

// Blank text is treated like a missing value. The view points into the JSON string, so it must be
// copied to outlive the document.
std::optional<std::string_view> trimmed_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = unicode::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Drops a final "_instance", then joins the words with a capital first letter and the rest in
// lower case: "red_car_instance" gives RedCar. If no word is left, as for "_instance" itself, the
// key is returned unchanged.
std::string derive_type_name(std::string_view key) {
  std::string_view rest = key;
  constexpr std::string_view kSuffix = "_instance";
  if (rest.size() >= kSuffix.size() && rest.ends_with(kSuffix)) rest.remove_suffix(kSuffix.size());
  std::string out;
  std::size_t i = 0;
  while (i < rest.size()) {
    // One word: up to the next white space, '-' or '_'.
    std::size_t word_start = i;
    // Here word_end stops before the separator while next moves past it, so separators never enter
    // a word.
    std::size_t word_end = i;
    std::size_t next = i;
    while (next < rest.size()) {
      char32_t cp;
      std::size_t n = unicode::decode(rest, next, cp);
      if (n == 0) {
        next += 1;
        word_end = next;
        continue;
      }
      if (cp == '-' || cp == '_' || unicode::is_white_space(cp)) {
        next += n;
        break;
      }
      next += n;
      word_end = next;
    }
    i = next;
    std::string_view word = rest.substr(word_start, word_end - word_start);
    // Leading or doubled separators give empty words.
    if (word.empty()) continue;
    char32_t cp;
    std::size_t n = unicode::decode(word, 0, cp);
    if (n == 0) n = 1;
    out += unicode::to_upper(word.substr(0, n));
    out += unicode::to_lower(word.substr(n));
  }
  if (out.empty()) return std::string(key);
  return out;
}

// The first source that applies decides: an existing explicit file, an existing ONTOLOGY_PATH,
// then a file under a base directory. An explicit file that does not exist is passed over and the
// search goes on.
fs::path resolve_ontology_path(const std::optional<fs::path>& explicit_file, const std::optional<fs::path>& base_dir) {
  if (explicit_file && path_exists(*explicit_file)) return *explicit_file;
  if (auto env = env_text("ONTOLOGY_PATH"); env && unicode::is_valid_utf8(*env)) {
    fs::path p(*env);
    if (path_exists(p)) return p;
  }
  fs::path base;
  if (base_dir) {
    base = *base_dir;
  } else if (auto storage = env_text("STORAGE_DIR")) {
    // The base is the directory above the storage directory: "/data/storage" gives "/data".
    // ZENTHA_PATH below goes up two levels instead.
    base = paths::parent(fs::path(*storage)).value_or(fs::path("."));
  } else if (auto zentha = env_text("ZENTHA_PATH")) {
    auto p1 = paths::parent(fs::path(*zentha));
    auto p2 = p1 ? paths::parent(*p1) : std::nullopt;
    base = p2.value_or(fs::path("."));
  } else {
    base = ".";
  }
  if (auto name = ontology_name_from_config_log(base / "storage" / "config" / "zentha.jsonl")) {
    fs::path named = base / "ontology" / *name;
    if (path_exists(named)) return named;
  }
  // The fallback is returned without checking that it exists; the caller finds out when reading
  // it.
  return base / "ontology" / "base_ontology.json";
}

crv::Result<OntologyIndex> index_ontology_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return crv::fail("failed to parse ontology JSON: " + parsed.error().full());
  const Json& root = *parsed;
  const Json* objects = member(root, "objects");
  if (!objects || !objects->is_object()) return crv::fail("ontology missing top-level 'objects'");

  OntologyIndex idx;
  for (const auto& [k, o] : objects->items()) {
    const Json* id = member(o, "ID");
    const Json* petiole = member(o, "petiole");
    std::optional<std::string_view> trimmed_id = trimmed_text(id);
    std::string type;
    // The type comes from the object's own ID, else from the ofBranch of its hasId petiole, else
    // from the key.
    if (trimmed_id) {
      type = std::string(*trimmed_id);
    } else if (auto has_id = petiole ? member(*petiole, "hasId") : nullptr;
               auto branch = trimmed_text(has_id ? member(*has_id, "ofBranch") : nullptr)) {
      type = std::string(*branch);
    } else {
      type = derive_type_name(k);
    }

    idx.type_by_key.insert_or_assign(k, type);
    // When two keys normalise to the same text, the later object takes the entry.
    idx.type_by_norm_key.insert_or_assign(normalize_key(k), type);
    idx.norm_types.insert_or_assign(normalize_key(type), true);

    if (trimmed_id) {
      idx.id_by_key.insert_or_assign(k, std::string(*trimmed_id));
      if (!idx.id_by_type.contains(type)) idx.id_by_type.insert_or_assign(type, std::string(*trimmed_id));
    }

    std::string prefix;
    // A given prefix is used only if it is two bytes long after trimming; otherwise the type
    // supplies it, so Car gives Ca.
    if (auto p = trimmed_text(member(o, "id_prefix")); p && p->size() == 2)
      prefix = std::string(*p);
    else
      prefix = first_two_chars(type);
    idx.id_prefix_by_key.insert_or_assign(k, std::move(prefix));

    std::vector<std::string> order;
    if (petiole && petiole->is_object()) {
      StrMap<PetioleDef> defs;
      for (const auto& [p, q] : petiole->items()) {
        // The names are also kept as a list in document order, apart from the map of definitions.
        order.push_back(p);
        PetioleDef def;
        if (const Json* b = member(q, "ofBranch"); b && b->is_string()) def.of_branch = b->get<std::string>();
        // Unlike member, read_cardinality does not check for an object itself, so the test has to
        // be made here.
        if (q.is_object()) def.cardinality = read_cardinality(q);
        if (const Json* r = member(q, "required"); r && r->is_boolean()) def.required = r->get<bool>();
        defs.insert_or_assign(p, std::move(def));
      }
      idx.petioles_by_key.insert_or_assign(k, std::move(defs));
    }
    // Stored even when empty, whereas petioles_by_key has an entry only for objects with a petiole
    // object.
    idx.petiole_order_by_key.insert_or_assign(k, std::move(order));
  }
  return idx;
}

crv::Result<OntologyIndex> load_ontology_index(const std::optional<fs::path>& explicit_file,
                                               const std::optional<fs::path>& base_dir) {
  fs::path path = resolve_ontology_path(explicit_file, base_dir);
  auto read_error = [&](const std::string& cause) {
    return crv::fail("failed to read ontology at " + paths::display(path) + ": " + cause);
  };
  std::string text;
  std::error_code ec;
  if (!read_file(path, text, ec)) return read_error(ec.message());
  // Checked before parsing so that bad bytes are reported as a read error with the path, not as a
  // JSON error.
  if (!unicode::is_valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
  return index_ontology_text(text);
}

}  // namespace zentha
