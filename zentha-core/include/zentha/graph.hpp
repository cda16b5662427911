#pragma once
// The graph of one snapshot: instances by key, undirected references between
// them and the integer view the walks run on. Immutable once built.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentha/ontology.hpp"
#include "zentha/records.hpp"
#include "zentha/str_map.hpp"

namespace zentha {

// Keys are the records' own keys, in the graph's InstanceStore.
using InstanceMap = StrMap<InstanceRecord, TextRef>;

// Node i is the instance map's entry i; neighbour lists are stored compactly
// (one offsets array and one targets array).
class IntGraph {
 public:
  std::size_t size() const { return offsets_.size() - 1; }
  // The instance key of node i.
  std::string_view name(std::uint32_t i) const { return map_->at(i).key; }
  std::optional<std::uint32_t> index_of(std::string_view key) const;
  std::span<const std::uint32_t> neighbours(std::uint32_t i) const {
    return {targets_.data() + offsets_[i], targets_.data() + offsets_[i + 1]};
  }
  std::size_t adjacency_entries() const { return targets_.size(); }

 private:
  friend class ZenthaGraph;
  const InstanceMap* map_ = nullptr;
  std::vector<std::size_t> offsets_{0};
  std::vector<std::uint32_t> targets_;
};

class ZenthaGraph {
 public:
  ZenthaGraph() = default;
  ZenthaGraph(const ZenthaGraph&) = delete;
  ZenthaGraph& operator=(const ZenthaGraph&) = delete;
  ZenthaGraph(ZenthaGraph&& other) noexcept;
  ZenthaGraph& operator=(ZenthaGraph&& other) noexcept;

  static ZenthaGraph from_instances(std::vector<ProcessedInstance> instances, const OntologyIndex& ontology);
  // The same from the compact records, which the graph takes over.
  static ZenthaGraph from_store(InstanceStore store, const OntologyIndex& ontology);
  // Called once per reference found, in build order: the referring node,
  // the referenced node and the leaf that holds the reference.
  using ReferenceSink = std::function<void(std::uint32_t from, std::uint32_t to, const LeafRecord& leaf)>;
  // alongside, when given, runs on the pool beside the search for
  // references, once the instance map is complete and every branch resolved.
  using Alongside = std::function<void(const InstanceMap&)>;
  static ZenthaGraph from_store(InstanceStore store, class BranchResolver& resolver, const ReferenceSink& sink,
                                const Alongside& alongside = nullptr);

  const InstanceRecord* get(std::string_view key) const { return instances_.find(key); }
  // Every instance, keyed by instance key, in map order.
  const InstanceMap& instances() const { return instances_; }
  const IntGraph& int_graph() const { return int_graph_; }

  // The adjacency map entry of key: neighbour indexes into int_graph(), in the
  // order they were appended; none for an unknown key or one without
  // references.
  std::optional<std::span<const std::uint32_t>> adjacency(std::string_view key) const;

 private:
  InstanceStore store_;
  InstanceMap instances_;
  IntGraph int_graph_;
  void rebind() { int_graph_.map_ = &instances_; }
};

// Target type of a reference branch: type_by_norm_key of the normalised,
// non-blank branch. Caches the normalisation per distinct branch text.
class BranchResolver {
 public:
  explicit BranchResolver(const OntologyIndex& ontology) : ontology_(ontology) {}
  // normalize_key(branch), or null when branch is blank.
  const std::string* normalized(std::string_view branch);
  // The type name the branch refers to, or null.
  const std::string* target_type(std::string_view branch);
  // Read-only use once the branches are known (safe from several threads):
  // whether the branch was seen, and if so its normalisation (null: blank).
  bool known(std::string_view branch, const std::string*& norm) const;
  // The target type of a branch already seen (null when unknown or none).
  const std::string* known_target_type(std::string_view branch) const;

 private:
  struct Memo {
    bool blank = false;
    std::string norm;
    const std::string* type = nullptr;
  };
  const OntologyIndex& ontology_;
  StrMap<Memo> memo_;
  // Branch texts are mostly the same few views over and over: the last one
  // looked up is remembered by address.
  const char* last_data_ = nullptr;
  std::size_t last_size_ = 0;
  std::uint32_t last_ = UINT32_MAX;
  const Memo& lookup(std::string_view branch);
};

}  // namespace zentha
