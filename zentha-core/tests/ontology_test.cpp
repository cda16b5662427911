/*
 * Checks how an ontology file is found, read and turned into lookup tables. The path search tries
 * an explicit path, then ONTOLOGY_PATH, then the name in the last usable line of the storage log,
 * and ends at a fixed fallback under the base directory. The base is passed in or derived from
 * STORAGE_DIR or ZENTHA_PATH, so these tests clear the environment before they resolve anything.
 * The table tests parse a text held in memory and need no files.
 */
#include "zentha/ontology.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace zentha {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The three variables the lookup consults, cleared for each test.
struct CleanEnv {
  ScopedEnv a{"ONTOLOGY_PATH", std::nullopt};
  ScopedEnv b{"STORAGE_DIR", std::nullopt};
  ScopedEnv c{"ZENTHA_PATH", std::nullopt};
};

TEST(ResolveOntologyPath, SearchOrder) {
  CleanEnv env;
  TempDir dir;
  const fs::path base = dir.path();
  const fs::path fallback = base / "ontology" / "base_ontology.json";

  // Nothing anywhere: the fallback, whether it exists or not.
  EXPECT_EQ(resolve_ontology_path(std::nullopt, base), fallback);
  // An explicit file that is missing is passed over; one that exists (even a
  // directory) wins.
  EXPECT_EQ(resolve_ontology_path(base / "nope.json", base), fallback);
  // The base directory itself is passed as the explicit path, which shows that existence alone is
  // tested and not the file type.
  EXPECT_EQ(resolve_ontology_path(base, base), base);

  // x.json and y.json exist and z.json never does; the expected paths below depend on that.
  write_file(base / "ontology" / "x.json", "{}");
  write_file(base / "ontology" / "y.json", "{}");
  const fs::path log = base / "storage" / "config" / "zentha.jsonl";

  // A usable log line is a word, a space and a JSON object that names the file. Names are trimmed,
  // "\r\n" endings are accepted, and relative names are looked up in the ontology directory.
  struct Case {
    std::string log;
    fs::path expected;
  } cases[] = {
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\n", base / "ontology" / "x.json"},
      // the last good line decides
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\r\nw {\"world_model\":{\"ontology_file\":\" y.json \"}}\n",
       base / "ontology" / "y.json"},
      // the last good line names a missing file: no fall back to an earlier one
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\nw {\"world_model\":{\"ontology_file\":\"z.json\"}}\n",
       fallback},
      // a line without a space, trailing text, a blank name and a non-text name are skipped
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\n{\"world_model\":{\"ontology_file\":\"y.json\"}}\n",
       base / "ontology" / "x.json"},
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\nw {\"world_model\":{\"ontology_file\":\"y.json\"}} x\n",
       base / "ontology" / "x.json"},
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\nw {\"world_model\":{\"ontology_file\":\"  \"}}\n",
       base / "ontology" / "x.json"},
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\nw {\"world_model\":{\"ontology_file\":7}}\n\n   \n",
       base / "ontology" / "x.json"},
      // repeated keys make the line unparsable
      {"w {\"world_model\":{\"ontology_file\":\"x.json\"}}\nw {\"world_model\":{\"ontology_file\":\"y.json\"},"
       "\"world_model\":{}}\n",
       base / "ontology" / "x.json"},
      // an absolute name stands for itself
      {"w {\"world_model\":{\"ontology_file\":\"" + (base / "ontology" / "y.json").string() + "\"}}",
       base / "ontology" / "y.json"},
  };
  for (const auto& c : cases) {
    write_file(log, c.log);
    EXPECT_EQ(resolve_ontology_path(std::nullopt, base), c.expected) << c.log;
  }

  // ONTOLOGY_PATH wins over the log when it exists, and is passed over when not.
  {
    ScopedEnv on("ONTOLOGY_PATH", (base / "ontology" / "x.json").string());
    // The log names y.json while the variable names x.json, so the result shows which of them won.
    // The next block relies on this log still being in place.
    write_file(log, "w {\"world_model\":{\"ontology_file\":\"y.json\"}}\n");
    EXPECT_EQ(resolve_ontology_path(std::nullopt, base), base / "ontology" / "x.json");
  }
  {
    ScopedEnv on("ONTOLOGY_PATH", (base / "missing.json").string());
    EXPECT_EQ(resolve_ontology_path(std::nullopt, base), base / "ontology" / "y.json");
  }
}

TEST(ResolveOntologyPath, BaseFromEnvironment) {
  CleanEnv env;
  TempDir dir;
  const fs::path root = dir.path();
  {
    // The base is the parent of the storage directory, here root/app. ZENTHA_PATH is set to
    // another place at the same time to show that STORAGE_DIR takes precedence.
    ScopedEnv s("STORAGE_DIR", (root / "app" / "storage").string());
    ScopedEnv z("ZENTHA_PATH", "/elsewhere/storage/zentha.jsonl");
    EXPECT_EQ(resolve_ontology_path(std::nullopt, std::nullopt), root / "app" / "ontology" / "base_ontology.json");
  }
  {
    // The base lies two levels above the log file: app/storage/zentha.jsonl gives app.
    ScopedEnv z("ZENTHA_PATH", (root / "app" / "storage" / "zentha.jsonl").string());
    EXPECT_EQ(resolve_ontology_path(std::nullopt, std::nullopt), root / "app" / "ontology" / "base_ontology.json");
  }
  {
    // An empty value counts as unset, so the base is the current directory, as in the last check
    // without any variable.
    ScopedEnv s("STORAGE_DIR", "");
    EXPECT_EQ(resolve_ontology_path(std::nullopt, std::nullopt), fs::path(".") / "ontology" / "base_ontology.json");
  }
  EXPECT_EQ(resolve_ontology_path(std::nullopt, std::nullopt), fs::path(".") / "ontology" / "base_ontology.json");
}

TEST(LoadOntologyIndex, Errors) {
  CleanEnv env;
  TempDir dir;
  const fs::path base = dir.path();
  // The base exists but holds no ontology, so the error names the fallback path that was tried
  // last.
  auto missing = load_ontology_index(std::nullopt, base);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "failed to read ontology at " + (base / "ontology" / "base_ontology.json").string() +
                                        ": No such file or directory");

  // Only the start of the message is compared, since the rest may hold paths or parser details. A
  // root that is not an object and an "objects" that is an array give the same error as a missing
  // key. Bytes that are not UTF-8 count as a read failure, not a parse failure.
  struct Case {
    const char* text;
    const char* prefix;
  } cases[] = {
      {"{\"objects\": [1]}", "ontology missing top-level 'objects'"},
      {"[]", "ontology missing top-level 'objects'"},
      {"{\"other\": {}}", "ontology missing top-level 'objects'"},
      {"{\"objects\": {", "failed to parse ontology JSON: "},
      {"{\"objects\": {\"a\": {}, \"a\": {}}}", "failed to parse ontology JSON: duplicate key \"a\""},
      {"\xff", "failed to read ontology at "},
  };
  const fs::path file = base / "o.json";
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto r = load_ontology_index(file, base);
    ASSERT_FALSE(r) << c.text;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().full().rfind(c.prefix, 0), 0u) << r.error().full();
  }
}

TEST(DeriveTypeName, Rules) {
  // A trailing "_instance" is removed unless nothing would remain, and only in lower case, so
  // "PERSON_Instance" keeps it as a word. The rest is split at separators, including the wide
  // space U+3000, and each word gets a capital first letter and small others. A leading ß becomes
  // two letters, SS.
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"person_instance", "Person"},  {"work_order", "WorkOrder"}, {"GEO-location", "GeoLocation"},
      {"_instance", "_instance"},     {"___", "___"},              {"a_instance", "A"},
      {"straße_maß", "StraßeMaß"},    {"ßtraße", "SStraße"},       {"x\u3000y z", "XYZ"},
      {"PERSON_Instance", "PersonInstance"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_type_name(c.key), c.type) << c.key;
}

// The entries cover the sources of a type name: an ID, the branch of a hasId petiole, or the key
// itself. The petioles c3 to c8 hold unusual cardinalities, and two entries share the ID "Staff".
constexpr const char* kOntology = R"({
  "version": 2,
  "objects": {
    "person_instance": {
      "ID": "  Staff ",
      "petiole": {
        "name": {"ofBranch": " text ", "cardinality": 1, "required": true},
        "employer": {"ofBranch": "company", "cardinality": 2},
        "tags": {"cardinality": 1.5, "required": "yes"},
        "c3": {"cardinality": 2.0},
        "c4": {"cardinality": 0},
        "c5": {"cardinality": -3},
        "c6": {"cardinality": "many"},
        "c7": {"cardinality": 4294967297},
        "c8": 5
      }
    },
    "company": {"id_prefix": "COX", "petiole": {"hasId": {"ofBranch": " Firm "}}},
    "work_order": {"id_prefix": " WO "},
    "WorkOrder": {"ID": "Job"},
    "x": "not an object",
    "second_staff": {"ID": "Staff", "petiole": []}
  }
})";

TEST(LoadOntologyIndex, Tables) {
  auto r = index_ontology_text(kOntology);
  ASSERT_TRUE(r) << r.error().full();
  const OntologyIndex& o = *r;

  EXPECT_EQ(*o.type_by_key.find("person_instance"), "Staff");
  // There is no ID here, so the trimmed branch of hasId supplies the name.
  EXPECT_EQ(*o.type_by_key.find("company"), "Firm");
  EXPECT_EQ(*o.type_by_key.find("work_order"), "WorkOrder");
  EXPECT_EQ(*o.type_by_key.find("WorkOrder"), "Job");
  // An entry that is not an object still gets a type from its key, and so counts among the six.
  EXPECT_EQ(*o.type_by_key.find("x"), "X");
  EXPECT_EQ(o.type_by_key.size(), 6u);

  // work_order and WorkOrder normalise alike: the later one wins
  EXPECT_EQ(*o.type_by_norm_key.find("workorder"), "Job");
  EXPECT_EQ(*o.type_by_norm_key.find("personinstance"), "Staff");
  EXPECT_TRUE(o.norm_types.contains("staff"));
  EXPECT_TRUE(o.norm_types.contains("firm"));
  EXPECT_TRUE(o.norm_types.contains("job"));

  // Without an id_prefix the first two letters of the type are used: "Staff" gives "St", not "pe"
  // from the key.
  EXPECT_EQ(*o.id_prefix_by_key.find("person_instance"), "St");
  EXPECT_EQ(*o.id_prefix_by_key.find("company"), "Fi");  // three letters are not 2 bytes
  EXPECT_EQ(*o.id_prefix_by_key.find("work_order"), "WO");
  EXPECT_EQ(*o.id_prefix_by_key.find("x"), "X");  // a single character gives itself

  EXPECT_EQ(*o.id_by_key.find("person_instance"), "Staff");
  EXPECT_EQ(*o.id_by_key.find("second_staff"), "Staff");
  // This table records explicit IDs alone; the name taken from hasId does not count.
  EXPECT_FALSE(o.id_by_key.contains("company"));
  EXPECT_EQ(*o.id_by_type.find("Staff"), "Staff");
  // Two objects share "Staff" and one has "Job", so three IDs make two entries.
  EXPECT_EQ(o.id_by_type.size(), 2u);

  const auto* order = o.petiole_order_by_key.find("person_instance");
  ASSERT_NE(order, nullptr);
  // The order is that of the document and includes c8, although its definition is a plain number.
  EXPECT_EQ(*order, (std::vector<std::string>{"name", "employer", "tags", "c3", "c4", "c5", "c6", "c7", "c8"}));
  EXPECT_TRUE(o.petiole_order_by_key.find("x")->empty());
  EXPECT_TRUE(o.petiole_order_by_key.find("second_staff")->empty());
  // An object without usable petioles has an empty list in the order table but no entry at all in
  // this one, so a lookup here must allow for null.
  EXPECT_FALSE(o.petioles_by_key.contains("second_staff"));
  EXPECT_FALSE(o.petioles_by_key.contains("work_order"));

  using K = PetioleCardinality::Kind;
  const auto& defs = *o.petioles_by_key.find("person_instance");
  // A definition holds the branch, the cardinality as kind and count, and the required flag. The
  // branch keeps its spaces here, unlike the type names above. Cardinality 2 gives Many with 2,
  // but 2.0 and 1.5 are not integers and give One, as does -3. Text or a missing definition gives
  // Unspecified, and "yes" does not count as required.
  struct Want {
    const char* name;
    PetioleDef def;
  } wants[] = {
      {"name", {" text ", {K::One, 0}, true}},
      {"employer", {"company", {K::Many, 2}, false}},
      {"tags", {"", {K::One, 0}, false}},
      {"c3", {"", {K::One, 0}, false}},
      {"c4", {"", {K::Many, 0}, false}},
      {"c5", {"", {K::One, 0}, false}},
      {"c6", {"", {K::Unspecified, 0}, false}},
      {"c7", {"", {K::One, 0}, false}},  // low 32 bits are 1
      {"c8", {"", {K::Unspecified, 0}, false}},
  };
  for (const auto& w : wants) {
    const PetioleDef* d = defs.find(w.name);
    ASSERT_NE(d, nullptr) << w.name;
    EXPECT_EQ(*d, w.def) << w.name;
  }
}

TEST(LoadOntologyIndex, ReadsTheResolvedFile) {
  CleanEnv env;
  TempDir dir;
  // Written at the fallback location, so the load succeeds only if path search, reading and
  // indexing work together.
  write_file(dir.path() / "ontology" / "base_ontology.json", kOntology);
  auto r = load_ontology_index(std::nullopt, dir.path());
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r->type_by_key.find("company"), "Firm");
}

TEST(Paths, LexicalParentAndName) {
  EXPECT_EQ(paths::parent("a/b"), fs::path("a"));
  // An empty parent and no parent are different results: "a" has an empty one, while "/" and ""
  // have none. A loop that climbs upward can end on the latter.
  EXPECT_EQ(paths::parent("a"), fs::path(""));
  EXPECT_EQ(paths::parent("/a"), fs::path("/"));
  EXPECT_EQ(paths::parent("a/b/"), fs::path("a"));
  EXPECT_EQ(paths::parent("/"), std::nullopt);
  EXPECT_EQ(paths::parent(""), std::nullopt);
  EXPECT_EQ(paths::file_name("x/fragments/default/"), fs::path("default"));
  EXPECT_EQ(paths::file_name("x/.."), std::nullopt);
  // Repeated slashes, "." parts and a trailing slash vanish, so different spellings of a path give
  // one key. The leading slash stays, which keeps absolute and relative paths apart.
  EXPECT_EQ(paths::component_key("a//b/./c/"), "a/b/c");
  EXPECT_EQ(paths::component_key("/a/b"), "/a/b");
}

}  // namespace
}  // namespace zentha
