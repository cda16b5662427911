/*
 * Checks how instances become an indexed snapshot, how nodes are written as JSON, and how a store
 * decides whether a cached snapshot still holds. The snapshot tests build from instances made in
 * memory, and the larger ones repeat the build under several thread counts and compare it with one
 * thread or with a plain sequential walk. The fingerprint and cache tests work on real files in a
 * temporary directory, because file times, sizes and the version file decide when a snapshot is
 * replaced.
 */
#include "zentha/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <thread>
#include <unordered_map>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "test_util.hpp"

namespace zentha {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

ProcessedInstance inst(std::string type, std::string id, LeafTable leaves = {}) {
  ProcessedInstance p;
  p.instance_type = std::move(type);
  p.instance_id = std::move(id);
  // The order list has to be filled before the table is moved away in the next statement.
  for (const auto& [name, meta] : leaves) p.petiole_order.push_back(name);
  p.leaf_values = std::move(leaves);
  p.version = 1;
  return p;
}

// Joins with append because operator+ on std::string does not take a string_view before C++26.
std::string cat(std::string a, std::string_view b) {
  a.append(b);
  return a;
}

// Builds the composite key of the index tables: a normalised type or branch, the separator, then
// the id or value.
std::string sep(std::string a, std::string_view b) {
  a.push_back(kKeySep);
  a.append(b);
  return a;
}

TEST(LocationLabel, Projection) {
  // The address wins over the query unless it is blank, and lat and lng count only when both are
  // numbers under those exact lower-case names. Anything else falls back to the trimmed,
  // lower-cased text. The largest 64-bit integer prints as 18446744073709552000 because it passes
  // through a double. A capital sigma at the end of a word becomes the final form.
  struct Case {
    const char* value;
    std::optional<std::string> label;
  } cases[] = {
      {"  ", std::nullopt},
      {" Main St ", "main st"},
      {R"({"formatted_address":"  10 Downing ST  ","query":"q"})", "10 downing st"},
      {R"({"formatted_address":"  ","query":" Paris "})", "paris"},
      {R"({"lat":40.5,"lng":-74})", "40.5, -74"},
      {R"({"lat":"40.5","lng":-74})", R"({"lat":"40.5","lng":-74})"},
      {R"({"lat":1e-7,"lng":18446744073709551615})", "0.0000001, 18446744073709552000"},
      {R"({"Lat":1,"lng":2})", R"({"lat":1,"lng":2})"},
      {R"([1,2])", "[1,2]"},
      {R"({"query":"A","query":"B"})", R"({"query":"a","query":"b"})"},  // repeated key: not JSON
      {"ΑΣ", "ας"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_location_label(c.value), c.label) << c.value;
}

// Knows two types under their normalised keys. Location and text are absent, so branches with
// those names give values but no links.
OntologyIndex ontology() {
  OntologyIndex o;
  o.type_by_norm_key.insert_or_assign("person", "Person");
  o.type_by_norm_key.insert_or_assign("company", "Company");
  return o;
}

TEST(StoreSnapshot, IndexesAndLinks) {
  std::vector<ProcessedInstance> list;
  // The leaves cover the odd cases: a branch in another case with a padded id, a blank leaf name,
  // a Location with plain and JSON values, and a blank branch.
  list.push_back(inst("Person", "1",
                      {{"author", {"Person", {"2"}}},
                       {"editor", {"person", {" 2 "}}},
                       {" ", {"Company", {"c1"}}},
                       {"where", {"Location", {" Main St ", R"({"lat":40.5,"lng":-74})", "plain"}}},
                       {"note", {"  ", {"ignored"}}},
                       {"name", {"text", {"Ann", "  "}}}}));
  list.push_back(inst("Person", "2"));
  list.push_back(inst("Company", "c1"));
  list.push_back(inst("per son", "2"));  // normalises like Person: later one in map order wins
  Fingerprint fp;
  fp.version = 7;
  auto snap = StoreSnapshot::build(std::move(list), ontology(), "/s/fragments/default", fp);

  EXPECT_EQ(snap->fingerprint(), fp);
  EXPECT_EQ(snap->path(), fs::path("/s/fragments/default"));
  const GraphIndex& idx = snap->index();

  // Turns node numbers into type-id keys, which makes a failed comparison readable.
  auto keys = [&](std::span<const std::uint32_t> nodes) {
    std::vector<std::string> out;
    for (auto n : nodes) out.emplace_back(snap->key_of(n));
    return out;
  };
  ASSERT_NE(idx.id_index.find(sep("person", "2")), nullptr);
  EXPECT_EQ(snap->key_of(*idx.id_index.find(sep("person", "2"))), "per son-2");
  // Unlike the type and id table, where one instance wins, this table keeps both holders of the id
  // in node order.
  EXPECT_EQ(keys(*idx.instance_id_index.find("2")), (std::vector<std::string>{"Person-2", "per son-2"}));

  // two leaves with the same branch and id: listed twice
  EXPECT_EQ(keys(*idx.value_index.find(sep("person", "2"))), (std::vector<std::string>{"Person-1", "Person-1"}));
  EXPECT_EQ(keys(*idx.value_index.find(sep("text", "Ann"))), (std::vector<std::string>{"Person-1"}));
  // A Location value is found by its trimmed text and also by its projected label, so Main St and
  // main st are both keys.
  EXPECT_TRUE(snap->has_leaf_value_key(sep("location", "Main St")));
  EXPECT_TRUE(snap->has_leaf_value_key(sep("location", "main st")));
  EXPECT_TRUE(snap->has_leaf_value_key(sep("location", "40.5, -74")));
  EXPECT_TRUE(snap->has_leaf_value_key(sep("location", "plain")));  // already lower-case: once
  EXPECT_EQ(idx.value_index.find(sep("location", "plain"))->size(), 1u);
  // A leaf with a blank branch adds nothing to the value table.
  EXPECT_FALSE(snap->has_leaf_value_key(sep("", "ignored")));
  std::size_t counted = 0;
  snap->for_each_leaf_value_key([&](std::string_view) { ++counted; });
  EXPECT_EQ(counted, idx.value_index.size());

  std::string links;
  for (const auto& l : snap->links()) l.append_json(links);
  // Two leaves pointing at the same instance stay two links, in leaf order. The label is the leaf
  // name, or the branch when that name is blank, as for Company.
  EXPECT_EQ(links,
            R"({"source":"Person-1","target":"Person-2","petioles":["author"],"branches":["Person"],"label":"author"})"
            R"({"source":"Person-1","target":"Person-2","petioles":["editor"],"branches":["person"],"label":"editor"})"
            R"({"source":"Person-1","target":"Company-c1","petioles":[" "],"branches":["Company"],"label":"Company"})");
  ASSERT_EQ(snap->links().size(), 3u);
  EXPECT_EQ(snap->links()[0].to_json().dump(),
            R"({"source":"Person-1","target":"Person-2","petioles":["author"],"branches":["Person"],"label":"author"})");
}

TEST(StoreSnapshot, TablesDoNotDependOnThreads) {
  // The value table is built on several threads when there are some; its
  // keys, their order and every holder list must be what one thread builds.
  std::vector<ProcessedInstance> list;
  // The remainders make many instances share values, so holder lists are long and cross thread
  // boundaries. 7 and 3000 have no common factor, so the references take 3000 different values.
  for (int i = 0; i < 3000; ++i) {
    std::string id = "p";
    id += std::to_string(i);
    std::string a = "v", loc = " Town ", ref = " ";
    a += std::to_string(i % 97);
    loc += std::to_string(i % 13);
    ref += std::to_string((i * 7) % 3000);
    // Leaf b repeats the value of a under Text or text, which normalise alike, so one node appears
    // twice in the same holder list.
    list.push_back(inst(i % 3 ? "Person" : "per son", id,
                        {{"a", {"text", {a, " ", a + "x"}}},
                         {"where", {"Location", {loc, cat(R"({"lat":1.5,"lng":)", std::to_string(i % 5)) + "}"}}},
                         {"friend", {"person", {ref}}},
                         {"b", {i % 2 ? "Text" : "text", {a}}}}));
  }
  // The arena limits how many threads the work inside execute may use. The list is not moved, so
  // each build starts from the same input.
  auto build = [&](int threads) {
    tbb::task_arena arena(threads);
    SnapshotPtr snap;
    arena.execute([&] { snap = StoreSnapshot::build(list, ontology(), "/s", Fingerprint{}); });
    return snap;
  };
  // Flattens the tables and links in iteration order, so that comparing two results also compares
  // order. Strings are copied because the keys are views and the snapshot passed in is a
  // temporary.
  auto tables = [](const SnapshotPtr& snap) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> out;
    for (const auto& e : snap->index().value_index)
      out.emplace_back(std::string(e.key), std::vector<std::uint32_t>(e.value.begin(), e.value.end()));
    for (const auto& e : snap->index().instance_id_index)
      out.emplace_back(cat("id:", e.key), std::vector<std::uint32_t>(e.value.begin(), e.value.end()));
    for (const auto& e : snap->index().id_index) out.emplace_back(cat("key:", e.key), std::vector{e.value});
    for (const auto& l : snap->links())
      out.emplace_back(std::string(l.source) + ">" + std::string(l.target) + ":" + std::string(l.label()),
                       std::vector<std::uint32_t>{});
    return out;
  };
  const auto one = tables(build(1));
  // Guards against a pass in which the tables being compared are empty.
  EXPECT_GT(one.size(), 3000u);
  EXPECT_EQ(tables(build(4)), one);
  EXPECT_EQ(tables(build(8)), one);
}

TEST(StoreSnapshot, ValueTableMatchesAPlainWalkAcrossManyNodes) {
  // Enough instances for the value table to be built in several batches of
  // node ranges: keys in order of first appearance and every holder list in
  // walk order, compared with a plain walk over the instances.
  std::vector<ProcessedInstance> list;
  // 7919 and 5003 have no common factor, so the first 5003 instances get different values (0,
  // 2916, 829 and so on) and then the cycle repeats. Each value is held by 7 or 8 instances spread
  // far apart.
  for (int i = 0; i < 40000; ++i) {
    std::string v = std::to_string((i * 7919) % 5003);
    // The padded value occurs twice in a leaf, so its node must be listed twice. The empty value
    // and the leaf with a blank branch must add nothing.
    list.push_back(inst("T", std::to_string(i),
                        {{"a", {"text", {" " + v, "", v + "b", " " + v}}},
                         {"p", {"Location", {i % 3 ? "Elm St" : R"({"query":" X "})"}}},
                         {"n", {" ", {"skipped"}}}}));
  }
  // The vector keeps keys in order of first appearance, and the map only remembers where each key
  // sits in it.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> want;
  std::unordered_map<std::string, std::size_t> at;
  auto add = [&](std::string key, std::uint32_t node) {
    // try_emplace copies the key here, which is why it can still be moved into the vector in the
    // next statement.
    auto [it, fresh] = at.try_emplace(key, want.size());
    if (fresh) want.emplace_back(std::move(key), std::vector<std::uint32_t>{});
    want[it->second].second.push_back(node);
  };
  for (std::uint32_t node = 0; node < list.size(); ++node) {
    for (const auto& [name, leaf] : list[node].leaf_values) {
      if (leaf.of_branch == " ") continue;
      const std::string norm = normalize_key(leaf.of_branch);
      for (const std::string& v : leaf.values) {
        // Trimming the front is enough, since no value in this test ends in a space.
        std::string_view t = v;
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        if (t.empty()) continue;
        add(sep(norm, t), node);
        if (norm == "location") {
          // Only two Location values occur, so their labels are written out and not taken from the
          // function under test. The query X gives x.
          const std::string label = t == "Elm St" ? "elm st" : "x";
          // The label follows its raw value directly, and this order is part of what is compared.
          if (label != t) add(sep(norm, label), node);
        }
      }
    }
  }
  for (int threads : {1, 3, 8}) {
    tbb::task_arena arena(threads);
    SnapshotPtr snap;
    arena.execute([&] { snap = StoreSnapshot::build(list, ontology(), "/s", Fingerprint{}); });
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> got;
    for (const auto& e : snap->index().value_index)
      got.emplace_back(std::string(e.key), std::vector<std::uint32_t>(e.value.begin(), e.value.end()));
    // Compared as a bool so that a mismatch prints two sizes and not tens of thousands of entries.
    EXPECT_TRUE(got == want) << threads << " threads: " << got.size() << " keys, want " << want.size();
  }
}

TEST(StoreSnapshot, IdTablesMatchAPlainWalkAcrossManyNodes) {
  // Types that normalise alike and repeated ids, over enough instances for
  // the id tables to be built in several batches: first appearance orders
  // the keys, the later instance wins a key, and every holder is listed.
  std::vector<ProcessedInstance> list;
  // Each id twice, 15000 nodes apart, under two types that normalise alike.
  for (int i = 0; i < 30000; ++i) list.push_back(inst(i < 15000 ? "type" : "Ty pe", std::to_string(i % 15000)));
  // A repeated key keeps its first position but takes the later node. Key 0 stays in first place
  // and ends with node 15000, while the holders of id 0 are nodes 0 and 15000.
  std::vector<std::pair<std::string, std::uint32_t>> want_keys;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> want_ids;
  std::unordered_map<std::string, std::size_t> key_at, id_at;
  for (std::uint32_t node = 0; node < list.size(); ++node) {
    const std::string key = sep(normalize_key(list[node].instance_type), list[node].instance_id);
    auto [k, fresh] = key_at.try_emplace(key, want_keys.size());
    if (fresh) want_keys.emplace_back(key, node);
    want_keys[k->second].second = node;
    auto [i, new_id] = id_at.try_emplace(list[node].instance_id, want_ids.size());
    if (new_id) want_ids.emplace_back(list[node].instance_id, std::vector<std::uint32_t>{});
    want_ids[i->second].second.push_back(node);
  }
  for (int threads : {1, 3, 8}) {
    tbb::task_arena arena(threads);
    SnapshotPtr snap;
    arena.execute([&] { snap = StoreSnapshot::build(list, ontology(), "/s", Fingerprint{}); });
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (const auto& e : snap->index().id_index) keys.emplace_back(std::string(e.key), e.value);
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> ids;
    for (const auto& e : snap->index().instance_id_index)
      ids.emplace_back(std::string(e.key), std::vector<std::uint32_t>(e.value.begin(), e.value.end()));
    EXPECT_TRUE(keys == want_keys) << threads << " threads";
    EXPECT_TRUE(ids == want_ids) << threads << " threads";
  }
}

TEST(D3NodeBasic, JsonLeavesOutAbsentFields) {
  ProcessedInstance p = inst("Person", "1", {{"name", {"", {"Ann"}}}});
  p.version = 4;
  // Set on purpose: the millisecond time must not show up in the JSON.
  p.created_at_ms = 5;
  D3NodeBasic n = D3NodeBasic::from_instance("Person-1", p);
  // The optional fields are unset here and must be left out entirely, not written as null. An
  // empty branch name is still written.
  const std::string bare =
      R"({"id":"Person-1","kind":"instance","instanceType":"Person","instanceId":"1",)"
      R"("leafValues":{"name":{"ofBranch":"","values":["Ann"]}},"petioleOrder":["name"],"version":4})";
  std::string out;
  n.append_json(out);
  EXPECT_EQ(out, bare);
  EXPECT_EQ(n.to_json().dump(), bare);

  p.id_of_branch = "b";
  p.created_by_staff_id = "s1";
  p.edited_by_staff_id = "s2";
  p.timestamp = "t";
  p.created_at = "t";
  n = D3NodeBasic::from_instance("X", p);
  // Key spelling is mixed, with idOfBranch and createdAt beside created_by_staff_id, and has to
  // match exactly.
  const std::string full =
      R"({"id":"X","kind":"instance","instanceType":"Person","instanceId":"1",)"
      R"("leafValues":{"name":{"ofBranch":"","values":["Ann"]}},"petioleOrder":["name"],"idOfBranch":"b","version":4,)"
      R"("created_by_staff_id":"s1","edited_by_staff_id":"s2","timestamp":"t","createdAt":"t"})";
  // The writers append to the buffer, so it has to be emptied before the next comparison.
  out.clear();
  // Writes straight from the instance without building a node, and must give the same text as the
  // node does.
  D3NodeBasic::append_instance_json(out, "X", p);
  EXPECT_EQ(out, full);
  EXPECT_EQ(n.to_json().dump(), full);
}

// Sets access and modification time to the nanosecond, so the tests do not depend on the clock.
// The ASSERT leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, std::int64_t sec, std::int64_t nsec = 0) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(Fingerprint, Parts) {
  TempDir root;
  const fs::path dir = root.path() / "fragments" / "default";
  // A directory that does not exist gives the same fingerprint as a default one.
  Fingerprint missing = Fingerprint::for_fragments_dir(dir);
  EXPECT_EQ(missing, Fingerprint{});

  write_file(dir / "a.parquet", "aaaa");
  write_file(dir / "b.parquet", "bb");
  // Neither this name nor .parquet counts, because the suffix is case-sensitive and a name that is
  // only a dot and letters has no extension. Both get the newest time below, so counting either
  // would show.
  write_file(dir / "c.PARQUET", "newest but not parquet");
  write_file(dir / ".parquet", "no extension");
  set_mtime(dir / "a.parquet", 1000, 5);
  set_mtime(dir / "b.parquet", 1000, 7);
  set_mtime(dir / "c.PARQUET", 5000);
  set_mtime(dir / ".parquet", 5000);
  Fingerprint fp = Fingerprint::for_fragments_dir(dir);
  // Both files share second 1000, so the nanoseconds decide. b.parquet is newest with 7, and the
  // size is its 2 bytes.
  EXPECT_EQ(fp.newest_parquet_time, (FileTime{1000, 7}));
  EXPECT_EQ(fp.newest_parquet_size, 2u);
  EXPECT_FALSE(fp.version);
  EXPECT_FALSE(fp.ipc_time);

  // rewriting the older file without making it the newest changes nothing
  write_file(dir / "a.parquet", "rewritten, longer");
  set_mtime(dir / "a.parquet", 900);
  EXPECT_EQ(Fingerprint::for_fragments_dir(dir), fp);

  // a subdirectory named like a parquet file counts
  fs::create_directories(dir / "sub.parquet");
  set_mtime(dir / "sub.parquet", 2000);
  EXPECT_EQ(Fingerprint::for_fragments_dir(dir).newest_parquet_time, (FileTime{2000, 0}));

  // Seven bytes are too few for the eight-byte version, so it stays unset.
  write_file(dir / "version.bin", std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
  EXPECT_FALSE(Fingerprint::for_fragments_dir(dir).version);
  // The first eight bytes are read lowest first: 2a is the low byte and 01 the high one. What
  // follows is ignored. The explicit length keeps the zero bytes in the string.
  write_file(dir / "version.bin", std::string("\x2a\0\0\0\0\0\0\x01" "trailing bytes!!", 16));
  EXPECT_EQ(Fingerprint::for_fragments_dir(dir).version, 0x010000000000002aull);

  write_file(root.path() / "ipc" / "default.arrow", "x");
  set_mtime(root.path() / "ipc" / "default.arrow", 3000, 1);
  EXPECT_EQ(Fingerprint::for_fragments_dir(dir).ipc_time, (FileTime{3000, 1}));
  // The IPC file lives in a directory beside fragments and takes its name from the store
  // directory.
  EXPECT_EQ(ipc_file_of(dir), root.path() / "ipc" / "default.arrow");
  // A bare name has no parent directories to climb, so the path starts from the current directory.
  EXPECT_EQ(ipc_file_of("default"), fs::path(".") / "ipc" / "default.arrow");
  EXPECT_EQ(store_name_of("/"), "default");
}

TEST(GraphStore, CachesUntilTheFingerprintChanges) {
  TempDir root;
  const fs::path dir = root.path() / "fragments" / "s1";
  fs::create_directories(dir);
  OntologyIndex o;
  GraphStore store;

  store.invalidate(dir);  // never queried: nothing happens
  SnapshotPtr first = store.get(dir, o);
  // Comparing pointers shows that the cached snapshot itself came back, not an equal rebuild.
  EXPECT_EQ(store.get(dir, o), first);
  // the same directory spelled differently is the same entry
  EXPECT_EQ(store.get(dir.string() + "//", o), first);
  EXPECT_EQ(store.size(), 1u);

  // The new version file changes the fingerprint, so the next get must build again.
  write_file(dir / "version.bin", std::string(8, '\x01'));
  SnapshotPtr second = store.get(dir, o);
  EXPECT_NE(second, first);
  EXPECT_EQ(store.get(dir, o), second);

  store.invalidate(dir);
  SnapshotPtr third = store.get(dir, o);
  // Nothing on disk changed, so only the invalidate can explain a new snapshot with an equal
  // fingerprint.
  EXPECT_NE(third, second);
  EXPECT_EQ(third->fingerprint(), second->fingerprint());
  // a snapshot handed out earlier stays usable after it was replaced
  EXPECT_EQ(first->graph()->instances().size(), 0u);

  // lookup and insert are the pieces of get
  EXPECT_EQ(store.lookup(dir, third->fingerprint()), third);
  // A lookup succeeds only when the fingerprint matches the one the entry was built with.
  EXPECT_EQ(store.lookup(dir, Fingerprint{}), nullptr);
  // Building does not store anything by itself. The snapshot carries the fingerprint it was given,
  // and insert makes it findable under that one.
  auto rebuilt = GraphStore::scan_and_build(dir, o, Fingerprint{});
  store.insert(dir, rebuilt);
  EXPECT_EQ(store.lookup(dir, Fingerprint{}), rebuilt);
}

TEST(GraphStore, KeepsNothingForAStoreThatDoesNotExist) {
  TempDir root;
  OntologyIndex o;
  GraphStore store;
  const fs::path dir = root.path() / "fragments" / "later";
  for (int i = 0; i < 3; ++i) {
    // Asking for a missing store gives an empty snapshot, not null, and adds no entry. Otherwise
    // queries with made-up names would make the cache grow.
    SnapshotPtr none = store.get(root.path() / "fragments" / ("nothing-" + std::to_string(i)), o);
    EXPECT_EQ(none->graph()->instances().size(), 0u);
  }
  EXPECT_EQ(store.get(dir, o)->graph()->instances().size(), 0u);
  EXPECT_EQ(store.size(), 0u);

  // an IPC file alone makes a store
  write_file(root.path() / "ipc" / "ipc-only.arrow", "x");
  store.get(root.path() / "fragments" / "ipc-only", o);
  EXPECT_EQ(store.size(), 1u);

  // the directory appears: scanned and kept; it goes away: dropped
  fs::create_directories(dir);
  SnapshotPtr kept = store.get(dir, o);
  EXPECT_EQ(store.get(dir, o), kept);
  EXPECT_EQ(store.size(), 2u);
  fs::remove(dir);
  // Holding the old snapshot keeps its address in use, so a new one cannot compare equal by
  // chance.
  EXPECT_NE(store.get(dir, o), kept);
  // Only the entry made by the IPC file is left.
  EXPECT_EQ(store.size(), 1u);
}

TEST(GraphStore, ConcurrentUse) {
  TempDir root;
  OntologyIndex o;
  GraphStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Eight threads
    // share three names, so gets and invalidates meet on the same entry.
    threads.emplace_back([&, t] {
      const fs::path dir = root.path() / "fragments" / ("s" + std::to_string(t % 3));
      for (int i = 0; i < 50; ++i) {
        auto snap = store.get(dir, o);
        EXPECT_NE(snap, nullptr);
        if (i % 7 == 0) store.invalidate(dir);
      }
    });
  }
  // The threads use the store and root by reference, so they must end before the size is read and
  // the locals go away.
  for (auto& th : threads) th.join();
  EXPECT_LE(store.size(), 3u);
}

}  // namespace
}  // namespace zentha
