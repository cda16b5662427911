#pragma once
// The ontology index: read-only lookup tables built once from the ontology
// JSON file. Tables are keyed by exact text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "zentha/str_map.hpp"

namespace zentha {

struct PetioleCardinality {
  enum class Kind { One, Unspecified, Many };
  Kind kind = Kind::Unspecified;
  std::uint32_t count = 0;  // Many only
  friend bool operator==(const PetioleCardinality&, const PetioleCardinality&) = default;
};

struct PetioleDef {
  std::string of_branch;
  PetioleCardinality cardinality;
  bool required = false;
  friend bool operator==(const PetioleDef&, const PetioleDef&) = default;
};

struct OntologyIndex {
  StrMap<std::string> type_by_key;
  StrMap<std::string> type_by_norm_key;
  StrMap<bool> norm_types;  // a set: the value is always true
  StrMap<std::vector<std::string>> petiole_order_by_key;
  StrMap<StrMap<PetioleDef>> petioles_by_key;
  StrMap<std::string> id_prefix_by_key;
  StrMap<std::string> id_by_key;
  StrMap<std::string> id_by_type;
};

// Where the ontology file is: the explicit file, ONTOLOGY_PATH, the name in the
// config log below the base directory, else <base>/ontology/base_ontology.json.
std::filesystem::path resolve_ontology_path(const std::optional<std::filesystem::path>& explicit_file,
                                            const std::optional<std::filesystem::path>& base_dir);

[[nodiscard]] crv::Result<OntologyIndex> load_ontology_index(
    const std::optional<std::filesystem::path>& explicit_file, const std::optional<std::filesystem::path>& base_dir);

// Indexes ontology JSON text; the errors are those of load_ontology_index
// after the file was read.
[[nodiscard]] crv::Result<OntologyIndex> index_ontology_text(std::string_view text);

// Type name derived from an object key: "_instance" dropped, words split at
// white space, '-' and '_', each capitalised, joined.
std::string derive_type_name(std::string_view object_key);

namespace paths {
// The parent of a path the way the ontology and store lookups take it: none
// for an empty path or the root, "" for a single relative component.
std::optional<std::filesystem::path> parent(const std::filesystem::path& p);
// The last normal component, or none (empty path, root, or ending in "..").
std::optional<std::filesystem::path> file_name(const std::filesystem::path& p);
// Text under which two paths that are equal component by component compare
// equal ("a//b", "a/./b" and "a/b/" all give "a/b").
std::string component_key(const std::filesystem::path& p);
// Path display text, invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& p);
}  // namespace paths

}  // namespace zentha
