#pragma once
// One store's snapshot (graph, links, lookup tables) with the fingerprint of
// its fragment directory, the records that carry graph content to the
// interface, and GraphStore, the per-directory snapshot cache.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zentha/graph.hpp"
#include "zentha/big_alloc.hpp"
#include "zentha/json.hpp"
#include "zentha/ontology.hpp"
#include "zentha/records.hpp"
#include "zentha/str_map.hpp"

namespace zentha {

// Separator of the lookup tables' keys (U+001F).
inline constexpr char kKeySep = '\x1f';

struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

struct Fingerprint {
  std::optional<FileTime> newest_parquet_time;
  std::optional<std::uint64_t> newest_parquet_size;
  std::optional<std::uint64_t> version;
  std::optional<FileTime> ipc_time;

  static Fingerprint for_fragments_dir(const std::filesystem::path& dir);
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// Store name and IPC file of a fragment directory <root>/fragments/<store>.
std::string store_name_of(const std::filesystem::path& fragments_dir);
std::filesystem::path ipc_file_of(const std::filesystem::path& fragments_dir);

// Texts are in the snapshot the link belongs to: the two instance keys and
// the names of the leaf that holds the reference.
struct D3Link {
  TextRef source;
  TextRef target;
  const LeafNames* names = nullptr;

  std::string_view petiole() const { return names->petiole; }
  std::string_view branch() const { return names->of_branch; }
  // The petiole, or the branch when the petiole is blank.
  std::string_view label() const;
  void append_json(std::string& out) const;
  Json to_json() const;
  friend bool operator==(const D3Link& a, const D3Link& b) {
    return a.source == b.source && a.target == b.target && a.petiole() == b.petiole() && a.branch() == b.branch();
  }
};

struct D3NodeBasic {
  std::string id;
  std::string instance_type;
  std::string instance_id;
  LeafTable leaf_values;
  std::vector<std::string> petiole_order;
  std::optional<std::string> id_of_branch;
  std::int64_t version = 0;
  std::optional<std::string> created_by_staff_id;
  std::optional<std::string> edited_by_staff_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> created_at;

  static D3NodeBasic from_instance(std::string id, const ProcessedInstance& instance);
  // Writes the node of an instance without building the record first.
  static void append_instance_json(std::string& out, std::string_view id, const InstanceRecord& instance);
  static void append_instance_json(std::string& out, std::string_view id, const ProcessedInstance& instance);
  void append_json(std::string& out) const;
  Json to_json() const;
  friend bool operator==(const D3NodeBasic&, const D3NodeBasic&) = default;
};

// The label a location value is also indexed under; none for a blank value.
std::optional<std::string> project_location_label(std::string_view value);

// Lookup tables of a snapshot. Instance keys are held as node indexes of the
// graph's IntGraph (the instance map's positions); table keys are views into
// the arenas or into the graph, and the lists are spans into the list arrays.
struct GraphIndex {
  using Nodes = std::span<const std::uint32_t>;
  // normalize_key(instanceType) SEP instanceId -> instance (later wins)
  StrMap<std::uint32_t, std::string_view> id_index;
  // instanceId -> instances having it
  StrMap<Nodes, std::string_view> instance_id_index;
  // N SEP t (and N SEP label for locations) -> holders, repetitions kept
  StrMap<Nodes, std::string_view> value_index;

  TextArena texts;  // keys of id_index
  TextArena value_texts;  // keys of value_index
  std::vector<std::uint32_t, BigAlloc<std::uint32_t>> id_lists;
  std::vector<std::uint32_t, BigAlloc<std::uint32_t>> value_lists;
};

// Query results (queries.hpp, traverse.hpp, context_hits.hpp).
struct GraphStats;
struct ExpandResult;
struct InstanceIdsMap;
struct LeavesValues;
struct InstanceList;
struct NodeList;
struct TraverseParams;
struct TraverseLevelsResponse;
struct ContextAnchor;
struct ContextHitsResponse;
struct SnapshotMemo;

class StoreSnapshot {
 public:
  static std::shared_ptr<const StoreSnapshot> build(std::vector<ProcessedInstance> instances,
                                                    const OntologyIndex& ontology, std::filesystem::path path,
                                                    Fingerprint fingerprint);
  // The same from the compact records the scan gives (scan::scan_store).
  static std::shared_ptr<const StoreSnapshot> build(InstanceStore instances, const OntologyIndex& ontology,
                                                    std::filesystem::path path, Fingerprint fingerprint);

  const Fingerprint& fingerprint() const { return fingerprint_; }
  const std::vector<D3Link>& links() const { return links_; }
  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<const ZenthaGraph>& graph() const { return graph_; }
  const GraphIndex& index() const { return index_; }
  // leafValuesIndex: every leaf-value key some instance holds. Its keys are
  // exactly the value index's keys, in the same order.
  bool has_leaf_value_key(std::string_view key) const { return index_.value_index.contains(key); }
  template <class F>
  void for_each_leaf_value_key(F&& f) const {
    for (const auto& e : index_.value_index) f(std::string_view(e.key));
  }

  std::string_view key_of(std::uint32_t node) const { return graph_->int_graph().name(node); }

  // Read-only queries (queries.cpp). Results refer into the snapshot: keep
  // it alive while using them.
  GraphStats stats() const;
  std::optional<std::uint32_t> get_node(std::string_view key) const;
  InstanceList all_instances() const;
  std::vector<std::string_view> instance_types() const;
  InstanceIdsMap instance_ids_map(const OntologyIndex& ontology) const;
  LeavesValues leaves_values_grouped() const;
  NodeList nodes_and_links() const;
  NodeList search(std::string_view q, std::optional<std::uint64_t> limit) const;
  ExpandResult expand(std::string_view node_id, std::uint32_t depth, std::uint64_t max_nodes,
                      std::uint64_t max_edges) const;
  InstanceList query_processed(std::string_view of_branch, std::string_view value) const;
  const InstanceRecord* instance_latest(std::string_view instance_type, std::string_view instance_id) const;
  InstanceList query_by_instance_type(std::string_view instance_type) const;

  // Level traversal (traverse.cpp) and its binary form (encodings.cpp).
  TraverseLevelsResponse traverse_levels(const TraverseParams& params) const;
  std::string traverse_levels_binary(const TraverseParams& params) const;
  // Context hits (context_hits.cpp).
  ContextHitsResponse context_hits(std::vector<ContextAnchor> anchors, const std::vector<std::string>& target_leaf_types,
                                   std::int64_t max_depth) const;

  // Tables derived from the snapshot on first use (queries.cpp).
  const SnapshotMemo& memo() const;

 private:
  Fingerprint fingerprint_;
  std::vector<D3Link> links_;
  std::filesystem::path path_;
  std::shared_ptr<const ZenthaGraph> graph_;
  GraphIndex index_;
  mutable std::once_flag memo_once_;
  mutable std::shared_ptr<const SnapshotMemo> memo_;
};

using SnapshotPtr = std::shared_ptr<const StoreSnapshot>;

// The snapshot cache, one entry per fragment directory. The lock guards only
// the map: fingerprints, scans and builds run outside it, so a caller on an
// async runtime may call lookup/insert/invalidate directly, and should run
// get() (which scans on a miss) on a thread that may block.
class GraphStore {
 public:
  GraphStore() = default;
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;

  // Fingerprint, then the cached snapshot when its fingerprint is equal, else
  // scan + build + insert. Never fails.
  SnapshotPtr get(const std::filesystem::path& dir, const OntologyIndex& ontology);
  void invalidate(const std::filesystem::path& dir);

  // The empty snapshot of a store that has neither its fragment directory nor
  // its IPC file (fp being the directory's fingerprint), else null. It is not
  // kept: made-up store ids cost nothing after their answer, and a store that
  // appears later is scanned then. A snapshot kept for the directory before
  // it went away is dropped.
  SnapshotPtr absent_store(const std::filesystem::path& dir, const OntologyIndex& ontology, const Fingerprint& fp);

  // The pieces of get(), for callers that schedule the scan themselves.
  SnapshotPtr lookup(const std::filesystem::path& dir, const Fingerprint& fp) const;
  void insert(const std::filesystem::path& dir, SnapshotPtr snapshot);
  static SnapshotPtr scan_and_build(const std::filesystem::path& dir, const OntologyIndex& ontology,
                                    const Fingerprint& fp);

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, SnapshotPtr> map_;
  static std::string cache_key(const std::filesystem::path& dir);
};

}  // namespace zentha
