// The fragment scan and the snapshot cache over files written by independent
// writers (parquet-wasm for Parquet, apache-arrow for Arrow IPC files).
#include "zentha/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "fixture_util.hpp"
#include "zentha/store.hpp"

#include <cstdlib>

namespace zentha {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// "person_instance" has no ID, yet the tests expect the type "Person", derived from the key. The
// petioles listed here also set the order name, employer, age in the folded records.
constexpr const char* kOntology = R"({"objects": {
  "person_instance": {"petiole": {"name": {}, "employer": {"ofBranch": "company"}, "age": {}}},
  "company": {"ID": "Company"},
  "place": {"ID": "Place"}
}})";

// Row helpers for the description.
std::string row(const char* key, const char* id, int version, const char* petiole, const char* branch, int code,
                const char* text, const char* extra = "") {
  // Key, id, petiole and branch are pasted in unescaped, so they must not contain quotes or
  // backslashes; only the text goes through the JSON library.
  std::string r = std::string("{\"object_key\":\"") + key + "\",\"instance_id\":\"" + id + "\"";
  // Version 0 means the column is left out of the row, not that a zero is written.
  if (version) r += ",\"version\":" + std::to_string(version);
  r += std::string(",\"petiole_slot\":\"") + petiole + "\"";
  // A null branch omits the field, while "" writes an empty one. A null text is omitted in the
  // same way.
  if (branch) r += std::string(",\"of_branch\":\"") + branch + "\"";
  r += ",\"value_type\":" + std::to_string(code);
  if (text) r += std::string(",\"value_str\":") + nlohmann::json(text).dump();
  // The extra part goes directly behind the last field, so it has to bring its own leading comma.
  r += extra;
  return r + "}";
}

// Describes each file so that one rule decides each outcome. Person 1 gets equal-version values
// from several files, person 2 is replaced by higher versions, person 3 is archived, and person 4
// has one leaf per value code. Persons 5, 6 and 9 sit in files with an int32 version, a wrong
// extension and a refused codec. Person 7 exists only in the IPC file.
std::string default_store() {
  const std::string a = "{\"path\":\"fragments/default/a.parquet\",\"rows\":[" +
                        row("person_instance", "1", 2, "name", "", 3, "Ann-a", ",\"timestamp\":1714552200250000") +
                        "," + row("person_instance", "1", 1, "name", "", 3, "old") + "," +
                        row("person_instance", "1", 2, "employer", " Company ", 3, " c1 ") + "," +
                        row("person_instance", "2", 2, "name", "", 3, "Bob") + "," +
                        row("person_instance", "2", 3, "name", "", 3, "Bob3", ",\"timestamp\":300") + "," +
                        row("person_instance", "3", 1, "name", "", 3, "Gone") + "," +
                        row("person_instance", "3", 1, "__flat___isArchived", "", 2, "TRUE") + "," +
                        row("company", "c1", 1, "boss", "person_instance", 3, "1") + "," +
                        row("company", "c1", 1, "self", "company", 3, "c1") + "," +
                        row("place", "p1", 1, "where", "location", 3, R"({"formatted_address":"  10 Main ST "})") +
                        "]}";
  // b.parquet sorts after a.parquet: its equal-version values come second.
  const std::string b = "{\"path\":\"fragments/default/b.parquet\",\"compression\":\"uncompressed\","
                        "\"writerVersion\":2,\"dictionary\":false,\"types\":{\"object_key\":\"dict\","
                        "\"instance_id\":\"large_utf8\"},\"rowGroupSize\":2,\"rows\":[" +
                        row("person_instance", "1", 2, "name", "", 3, "Ann-b") + "," +
                        row("person_instance", "1", 2, "name", "", 3, "Ann-a") + "," +
                        row("person_instance", "2", 2, "name", "", 3, "stale") + "," +
                        row("person_instance", "4", 1, "i", "", 0, "-12") + "," +
                        row("person_instance", "4", 1, "f", "", 1, "2.50") + "," +
                        row("person_instance", "4", 1, "b", "", 2, "yes") + "," +
                        row("person_instance", "4", 1, "s", "", 3, "") + "," +
                        row("person_instance", "4", 1, "bytes", "", 4, "aGk=") + "," +
                        row("person_instance", "4", 1, "nopad", "", 4, "aGk") + "," +
                        row("person_instance", "4", 1, "empty", "", 4, "") + "," +
                        row("person_instance", "4", 1, "null", "", 5, "x") + "," +
                        row("person_instance", "4", 1, "code7", "", 7, "x") + "," +
                        row("person_instance", "4", 1, "badint", "", 0, "12a") + "]}";
  // A codec the readers do not take: the whole file contributes nothing.
  const std::string z = "{\"path\":\"fragments/default/c.parquet\",\"compression\":\"zstd\",\"rows\":[" +
                        row("person_instance", "9", 1, "name", "", 3, "zstd") + "," +
                        row("person_instance", "1", 9, "name", "", 3, "zstd") + "]}";
  // int32 versions count as absent: version 1.
  const std::string v32 = "{\"path\":\"fragments/default/d.parquet\",\"types\":{\"version\":\"int32\"},\"rows\":[" +
                          row("person_instance", "5", 7, "name", "", 3, "v32") + "]}";
  // Not a parquet name: ignored.
  const std::string other = "{\"path\":\"fragments/default/e.PARQUET\",\"rows\":[" +
                            row("person_instance", "6", 1, "name", "", 3, "x") + "]}";
  // The IPC file is folded last, batch by batch, with the union layout.
  const std::string ipc =
      R"({"path":"ipc/default.arrow","format":"ipc","types":{"object_key":"dict"},"batches":[[)"
      R"({"object_key":"person_instance","instance_id":"1","version":2,"petiole_slot":"name","value":{"t":3,"v":"Ann-ipc"}},)"
      R"({"object_key":"person_instance","instance_id":"2","version":4,"petiole_slot":"age","value":{"t":0,"v":"41"}}],[)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"i","value":{"t":0,"v":"-9223372036854775808"}},)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"f","value":{"t":1,"v":0.1}},)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"b","value":{"t":2,"v":true}},)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"s","value":{"t":3,"v":"text"}},)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"x","value":{"t":4,"v":"c328"}},)"
      R"({"object_key":"person_instance","instance_id":"7","petiole_slot":"n","value":{"t":1,"v":null}}]]})";
  // Another store with no fragment directory, only an IPC file in the sparse
  // union layout.
  const std::string sparse =
      R"({"path":"ipc/sparse.arrow","format":"ipc","types":{"value":"sparse","petiole_slot":"large_utf8"},"rows":[)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"i","value":{"t":0,"v":7}},)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"f","value":{"t":1,"v":1e21}},)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"b","value":{"t":2,"v":false}},)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"s","value":{"t":3,"v":"x"}},)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"y","value":{"t":4,"v":""}},)"
      R"({"object_key":"k","instance_id":"1","petiole_slot":"n","value":{"t":0,"v":null}}]})";
  // The IPC files lie outside the fragment directory and are matched by name: ipc/default.arrow
  // belongs to fragments/default.
  return "{\"files\":[" + a + "," + b + "," + z + "," + v32 + "," + other + "," + ipc + "," + sparse + "]}";
}

// emplace keeps the first of two records with the same key, so a duplicate from the scan would not
// show up in the map.
std::map<std::string, ProcessedInstance> by_key(std::vector<ProcessedInstance> list) {
  std::map<std::string, ProcessedInstance> out;
  for (auto& p : list) out.emplace(p.key(), std::move(p));
  return out;
}

// A missing instance and a missing leaf give different marker texts, so a failure tells which it
// was, and neither can be mistaken for a leaf that holds an empty value.
std::vector<std::string> values(const std::map<std::string, ProcessedInstance>& m, const std::string& key,
                                const std::string& leaf) {
  auto it = m.find(key);
  if (it == m.end()) return {"<no instance>"};
  const ProcessedLeafMeta* meta = it->second.leaf(leaf);
  return meta ? meta->values : std::vector<std::string>{"<no leaf>"};
}

// The store is written once for the suite (each writer run costs seconds);
// tests that change files work on a copy.
class ScanFixture : public ::testing::Test {
 protected:
  // Runs once before the first test. The writer's error text is only stored here; SetUp checks it,
  // so each test stops at once if writing failed.
  static void SetUpTestSuite() {
    root_ = new TempDir();
    written_ = testing::write_store(default_store(), root_->path());
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  // An empty error text means the store was written. The ontology is indexed anew for each test,
  // so a test may change its own copy.
  void SetUp() override {
    ASSERT_EQ(written_, "");
    auto o = index_ontology_text(kOntology);
    ASSERT_TRUE(o);
    ontology_ = std::move(*o);
  }
  static fs::path dir() { return root_->path() / "fragments" / "default"; }
  static TempDir* root_;
  static std::string written_;
  OntologyIndex ontology_;
};
TempDir* ScanFixture::root_ = nullptr;
std::string ScanFixture::written_;

TEST_F(ScanFixture, FoldsFilesInOrder) {
  // The default-constructed filter lets everything through.
  auto m = by_key(scan::scan_instances(dir(), ontology_, {}));
  // a.parquet first, then b.parquet, then the IPC file; version 1 rows ignored
  EXPECT_EQ(values(m, "Person-1", "name"), (std::vector<std::string>{"Ann-a", "Ann-b", "Ann-ipc"}));
  // The time comes from the one version 2 row that has it, the first in a.parquet; later rows
  // without a time leave it in place.
  EXPECT_EQ(m.at("Person-1").timestamp, "2024-05-01T08:30:00.250000Z");
  // The milliseconds are the row's 1714552200250000 microseconds divided by 1000.
  EXPECT_EQ(m.at("Person-1").created_at_ms, 1714552200250);
  // "age" is in the ontology but has no leaf on this person, so the order leaves it out.
  EXPECT_EQ(m.at("Person-1").petiole_order, (std::vector<std::string>{"name", "employer"}));
  // version 3 replaced version 2, and the IPC's version 4 replaced that
  EXPECT_EQ(m.at("Person-2").version, 4);
  // A higher version starts the record afresh and does not merge: the IPC row carries only "age",
  // so the name and the time that version 3 had brought are gone.
  EXPECT_EQ(values(m, "Person-2", "age"), (std::vector<std::string>{"41"}));
  EXPECT_EQ(m.at("Person-2").leaf("name"), nullptr);
  EXPECT_FALSE(m.at("Person-2").timestamp);
  // archived
  EXPECT_EQ(m.count("Person-3"), 0u);
  // every layout-A code
  const std::pair<const char*, std::vector<std::string>> flat[] = {
      {"i", {"-12"}}, {"f", {"2.5"}}, {"b", {"false"}},        {"bytes", {"hi"}},
      {"empty", {""}}, {"code7", {"x"}}, {"s", {"<no leaf>"}}, {"nopad", {"<no leaf>"}},
      {"null", {"<no leaf>"}}, {"badint", {"<no leaf>"}},
  };
  // The float is reformatted from "2.50" to "2.5", and "yes" is not a true value. Base64 needs its
  // padding: "aGk=" decodes to "hi", "aGk" gives no leaf. An empty string gives no leaf, while
  // empty bytes give an empty value. The unknown code 7 is read as text, and "12a" is not accepted
  // as a number.
  for (const auto& [leaf, want] : flat) EXPECT_EQ(values(m, "Person-4", leaf), want) << leaf;
  // every union type
  const std::pair<const char*, std::vector<std::string>> un[] = {
      {"i", {"-9223372036854775808"}}, {"f", {"0.1"}}, {"b", {"true"}},
      {"s", {"text"}}, {"x", {"c328"}}, {"n", {"<no leaf>"}},
  };
  // The bytes c3 28 are not valid UTF-8, so they appear as hex. A null gives no leaf, whichever
  // union type it is tagged with.
  for (const auto& [leaf, want] : un) EXPECT_EQ(values(m, "Person-7", leaf), want) << leaf;
  // int32 version: version 1; zstd file and the upper-case extension: nothing
  EXPECT_EQ(m.at("Person-5").version, 1);
  EXPECT_EQ(m.count("Person-9"), 0u);
  EXPECT_EQ(m.count("Person-6"), 0u);
  // The zstd file also holds a version 9 row for person 1. Staying at version 2 shows that none of
  // its rows were used.
  EXPECT_EQ(m.at("Person-1").version, 2);
}

// No directory fragments/sparse exists; the scan takes the name from the path and still finds the
// IPC file. With an empty ontology the object key "k" serves as the type.
TEST_F(ScanFixture, IpcOnlyStoreWithSparseUnion) {
  auto m = by_key(scan::scan_instances(root_->path() / "fragments" / "sparse", OntologyIndex{}, {}));
  ASSERT_EQ(m.size(), 1u);
  const std::pair<const char*, std::vector<std::string>> want[] = {
      {"i", {"7"}}, {"f", {"1000000000000000000000"}}, {"b", {"false"}},
      {"s", {"x"}}, {"y", {""}},                       {"n", {"<no leaf>"}},
  };
  for (const auto& [leaf, v] : want) EXPECT_EQ(values(m, "k-1", leaf), v) << leaf;
  // The file has no version column, which counts as version 1.
  EXPECT_EQ(m.at("k-1").version, 1);
}

// Without an ID, "company" still becomes "Company". The ontology lists "age" before "name" here,
// but the newest version of person 2 holds only "age", so the order has that one entry.
TEST_F(ScanFixture, TypesComeFromTheOntologyAndFilterByKeyOrType) {
  auto typed = by_key(scan::scan_instances(dir(), *index_ontology_text(R"({"objects":{
      "person_instance":{"petiole":{"age":{},"name":{}}},"company":{}}})"),
                                           {}));
  ASSERT_EQ(typed.count("Person-1"), 1u);
  EXPECT_EQ(typed.at("Person-1").instance_type, "Person");
  EXPECT_EQ(typed.at("Person-2").petiole_order, (std::vector<std::string>{"age"}));
  EXPECT_EQ(typed.count("Company-c1"), 1u);

  // The filter accepts the raw object key or the type derived from it. Five persons remain: 1, 2,
  // 4, 5 and 7. Person 3 is archived, 6 has the wrong file extension and 9 sits in the refused
  // codec.
  for (const char* filter : {"person_instance", "Person"}) {
    auto m = by_key(scan::scan_instances(
        dir(), *index_ontology_text(R"({"objects":{"person_instance":{}}})"), ScanFilter{filter, {}, {}, {}}));
    EXPECT_EQ(m.size(), 5u) << filter;
    EXPECT_EQ(m.count("Person-1"), 1u) << filter;
  }
}

TEST_F(ScanFixture, SnapshotLinksAndLocations) {
  GraphStore store;
  auto snap = store.get(dir(), ontology_);
  std::vector<std::string> links;
  // Each link is flattened to "source>target:label" and the list is sorted, so the check does not
  // depend on the order in which links were built.
  for (const auto& l : snap->links()) links.push_back(std::string(l.source) + ">" + std::string(l.target) + ":" + std::string(l.label()));
  std::sort(links.begin(), links.end());
  // person 1 -> company c1 through " Company " with a padded id, back through
  // the company's boss leaf, and c1 refers to itself
  EXPECT_EQ(links, (std::vector<std::string>{"Company-c1>Company-c1:self", "Company-c1>Person-1:boss",
                                             "Person-1>Company-c1:employer"}));
  const auto& g = *snap->graph();
  auto c1 = g.int_graph().index_of("Company-c1");
  ASSERT_TRUE(c1);
  // Neighbours are counted from both ends of a link. The employer and boss links each add the
  // person once, and the self link adds the company twice.
  EXPECT_EQ(g.int_graph().neighbours(*c1).size(), 4u);  // the person twice, itself twice
  // The location leaf holds JSON; its formatted address "  10 Main ST " is trimmed and lowered
  // before it becomes part of the key.
  std::string loc = std::string("location") + kKeySep + "10 main st";
  EXPECT_TRUE(snap->has_leaf_value_key(loc));
}

// Sets access and modification time to a whole second, so the cache test does not depend on the
// clock. A failed assertion leaves only this function, and the calling test carries on.
void touch(const fs::path& p, std::int64_t sec) {
  struct timespec t[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST_F(ScanFixture, CacheFollowsTheFingerprint) {
  TempDir copy;
  // The shared store must stay as written for the other tests, so all changes happen in a copy.
  fs::copy(root_->path(), copy.path(), fs::copy_options::recursive);
  const fs::path d = copy.path() / "fragments" / "default";
  GraphStore store;
  // All files the scan reads get the same time, 1000. Later steps can then choose whether a file
  // becomes the newest (2000) or stays behind (500).
  for (const char* f : {"a.parquet", "b.parquet", "c.parquet", "d.parquet"}) touch(d / f, 1000);
  touch(copy.path() / "ipc" / "default.arrow", 1000);
  // The keys are returned sorted, which the binary searches at the end rely on.
  auto keys = [&](const SnapshotPtr& s) {
    std::vector<std::string> out;
    for (const auto& e : s->graph()->instances()) out.emplace_back(e.key);
    std::sort(out.begin(), out.end());
    return out;
  };
  SnapshotPtr base = store.get(d, ontology_);
  const auto before = keys(base);

  // A change that leaves the newest file's time and size, version.bin and the
  // IPC time alone is not seen: rewrite a.parquet (not the newest).
  auto one_row = [&](const char* path, const char* id) {
    return std::string("{\"files\":[{\"path\":\"") + path + "\",\"rows\":[" +
           row("person_instance", id, 1, "name", "", 3, "new") + "]}]}";
  };
  ASSERT_EQ(testing::write_store(one_row("fragments/default/a.parquet", "100"), copy.path()), "");
  // 500 is older than the 1000 of the other files, so the newest file stays the same although the
  // content of a.parquet changed.
  touch(d / "a.parquet", 500);
  // Pointers are compared: the very same snapshot must come back, not an equal one built again.
  EXPECT_EQ(store.get(d, ontology_), base);

  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"newer parquet file",
       [&] {
         ASSERT_EQ(testing::write_store(one_row("fragments/default/n.parquet", "101"), copy.path()), "");
         touch(d / "n.parquet", 2000);
       }},
      {"version.bin bump", [&] { testing::write_file(d / "version.bin", std::string(8, '\x02')); }},
      {"IPC touch", [&] { touch(copy.path() / "ipc" / "default.arrow", 3000); }},
  };
  SnapshotPtr last = base;
  // Each step changes one part of the fingerprint and must give a new snapshot once; asking again
  // without a change must return that same one. The steps build on each other, so their order
  // matters. Holding the previous snapshot also keeps a new one from landing at its address and
  // looking unchanged.
  for (const auto& s : steps) {
    s.change();
    SnapshotPtr now = store.get(d, ontology_);
    EXPECT_NE(now, last) << s.what;
    EXPECT_EQ(store.get(d, ontology_), now) << s.what;
    last = now;
  }
  const auto after = keys(last);
  // Person 100 came with the rewrite of a.parquet that went unseen. It shows up now because a
  // later step caused a full read of the directory.
  EXPECT_TRUE(std::binary_search(after.begin(), after.end(), "Person-100"));
  EXPECT_TRUE(std::binary_search(after.begin(), after.end(), "Person-101"));
  EXPECT_FALSE(std::binary_search(after.begin(), after.end(), "Place-p1"));  // only a.parquet had it
  EXPECT_TRUE(std::binary_search(before.begin(), before.end(), "Place-p1"));
}

// Unusable input gives an empty list and no error, whether the directory is absent or its files
// cannot be read.
TEST(Scan, MissingDirectoryAndFiles) {
  TempDir root;
  auto none = scan::scan_instances(root.path() / "fragments" / "nothing", OntologyIndex{}, {});
  EXPECT_TRUE(none.empty());
  // unreadable "parquet" files and a bogus IPC file are skipped
  testing::write_file(root.path() / "fragments" / "s" / "x.parquet", "not parquet");
  // The text begins with the magic of an Arrow file, so looking at the first bytes alone would not
  // reject it.
  testing::write_file(root.path() / "ipc" / "s.arrow", "ARROW1 but no");
  // A directory whose name ends in .parquet passes the name check, but must not be opened as a
  // file.
  fs::create_directories(root.path() / "fragments" / "s" / "dir.parquet");
  EXPECT_TRUE(scan::scan_instances(root.path() / "fragments" / "s", OntologyIndex{}, {}).empty());
}

// Files and row groups of every size, some large enough to be folded in
// several pieces, give the same instances, in the same order and with the
// same bytes, on one thread and on several.
TEST(Scan, SameResultOnOneThreadAndOnSeveral) {
  TempDir root;
  // Writes rows for i from "from" up to but not including "to". 7919 and 9001 are both prime, so
  // 9001 consecutive rows hit each id once, and later rows return to the same ids. At i = 90000
  // the product is about 713 million, which still fits an int.
  auto rows = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) {
      if (i > from) out += ",";
      // Enough instances for the store to be laid out in several ranges,
      // of two types, some archived, some with a timestamp.
      const std::string id = std::to_string((i * 7919) % 9001);
      // An archive row flags its instance only if it has the version that wins, so some flags take
      // effect and others are replaced by later versions.
      const bool archived = i % 997 == 0;
      const std::string petiole = archived ? "__flat___isArchived" : "p" + std::to_string(i % 5);
      const std::string text = archived ? "true" : "v" + std::to_string((i / 3) % 11);
      const char* key = i % 7 == 0 ? "company" : "person_instance";
      const std::string ts = i % 3 ? "" : ",\"timestamp\":" + std::to_string(1714552200000000LL + i);
      // The version changes every 4099 rows and cycles through 1, 2 and 3: row 4099 has version 2,
      // row 12297 has version 1 again. An instance thus meets higher, equal and lower versions
      // across files and row groups.
      out += row(key, id.c_str(), 1 + (i / 4099) % 3, petiole.c_str(), "", 3, text.c_str(), ts.c_str());
    }
    return out;
  };
  // The first file splits into groups of 40000 and 30000 rows. The second has 6000 rows in groups
  // of 997, which makes six full groups and one of 18. The third uses the writer's default size.
  const std::string desc =
      "{\"files\":["
      "{\"path\":\"fragments/s/a.parquet\",\"rowGroupSize\":40000,\"rows\":[" + rows(0, 70000) + "]},"
      "{\"path\":\"fragments/s/b.parquet\",\"rowGroupSize\":997,\"rows\":[" + rows(70000, 76000) + "]},"
      "{\"path\":\"fragments/s/c.parquet\",\"rows\":[" + rows(76000, 90000) + "]}]}";
  const std::string err = testing::write_store(desc, root.path());
  ASSERT_TRUE(err.empty()) << err;
  auto ontology = index_ontology_text(kOntology);
  ASSERT_TRUE(ontology) << ontology.error().full();
  // The scan runs inside an arena limited to the given number of threads, so its parallel work
  // cannot use more. Instances are written in the order the scan returned them, so a change of
  // order changes the text as well.
  auto json_on = [&](int threads) {
    std::string out;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      for (const auto& inst : scan::scan_instances(root.path() / "fragments" / "s", *ontology, {})) {
        inst.append_json(out);
        out += "\n";
      }
    });
    return out;
  };
  const std::string one = json_on(1);
  // Line breaks within values are escaped in JSON, so the number of newlines is the number of
  // instances.
  EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 5000);
  // None of these petioles is in the ontology: every order is the leaves' own.
  std::size_t checked = 0;
  for (const auto& inst : scan::scan_instances(root.path() / "fragments" / "s", *ontology, {})) {
    std::vector<std::string> names;
    for (const auto& [name, leaf] : inst.leaf_values) names.push_back(name);
    ASSERT_EQ(inst.petiole_order, names) << inst.key();
    ++checked;
  }
  // Guards against a loop that checked nothing because the scan came back empty or nearly so.
  EXPECT_GT(checked, 5000u);
  EXPECT_EQ(json_on(2), one);
  EXPECT_EQ(json_on(6), one);
}

}  // namespace
}  // namespace zentha

namespace zentha {
namespace {

// The bundled sample store that `make run` serves: its ontology loads and its
// generated files make a connected graph.
TEST(SampleStore, GeneratesAConnectedGraph) {
  // The build has to define CRV_SOURCE_DIR as the path of the source tree that holds the samples
  // directory.
  const fs::path source = CRV_SOURCE_DIR;
  auto o = load_ontology_index(source / "samples" / "ontology" / "base_ontology.json", std::nullopt);
  ASSERT_TRUE(o) << o.error().full();
  // The lookup gives a null pointer for an unknown key; replacing it with "" makes a missing entry
  // fail the comparison and not crash the test. The key is in normalised form, without the
  // underscore.
  EXPECT_EQ(o->type_by_norm_key.find("personinstance") ? *o->type_by_norm_key.find("personinstance") : "", "Person");

  TempDir store;
  // The quotes keep paths with blanks in one piece. Only standard output is dropped, so error
  // messages of the script still reach the test log.
  const std::string cmd = "bash '" + (source / "samples" / "generate.sh").string() + "' '" + store.path().string() +
                          "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path dir = store.path() / "fragments" / "default";
  GraphStore cache;
  auto snap = cache.get(dir, *o);
  const auto& g = *snap->graph();
  EXPECT_EQ(g.instances().size(), 18u);  // one archived document left out
  EXPECT_EQ(g.get("Document-d4"), nullptr);
  EXPECT_NE(g.get("CronTrigger-ct-digest"), nullptr);
  EXPECT_NE(g.get("WebhookTrigger-wh-orders"), nullptr);
  const InstanceRecord* pr1 = g.get("Project-pr1");
  ASSERT_NE(pr1, nullptr);
  EXPECT_EQ(pr1->version(), 2);
  // Version 2 replaced the earlier record, so the status holds the single value "delivered" and
  // nothing left over from before.
  const auto status = pr1->leaf("status")->values();
  EXPECT_EQ(std::vector<std::string>(status.begin(), status.end()), std::vector<std::string>{"delivered"});
  // A lower bound, so that links can be added to the samples without changing this test; the
  // instance count above is exact and has to be updated.
  EXPECT_GE(snap->links().size(), 30u);
  // Location keys are lower case, so the address has to be written that way here whatever its
  // spelling in the sample.
  EXPECT_TRUE(snap->has_leaf_value_key(std::string("location") + kKeySep + "12 harbour road, bristol"));
}

}  // namespace
}  // namespace zentha
