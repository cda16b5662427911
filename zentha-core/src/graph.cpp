/*
 * Builds the graph of references between instances by turning leaf values into instance keys and
 * looking them up. The records go into a keyed map, each branch is resolved to a target type, and
 * the references are searched for in parallel and laid out as one flat neighbour array with
 * offsets. Resolving writes to a memo, so it must be finished before the threads start; they use
 * only the const lookups. Neighbour lists hold map indexes, so they are meaningful only together
 * with that map.
 */
#include "zentha/graph.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>


#include "zentha/unicode.hpp"

namespace zentha {

std::optional<std::uint32_t> IntGraph::index_of(std::string_view key) const {
  if (!map_) return std::nullopt;
  std::uint32_t i = map_->index_of(key);
  if (i == InstanceMap::npos) return std::nullopt;
  return i;
}

// The integer graph reaches the instance map through a pointer. After a move the map lives inside
// this object, so the pointer has to be set again.
ZenthaGraph::ZenthaGraph(ZenthaGraph&& other) noexcept
    : store_(std::move(other.store_)), instances_(std::move(other.instances_)), int_graph_(std::move(other.int_graph_)) {
  rebind();
}

ZenthaGraph& ZenthaGraph::operator=(ZenthaGraph&& other) noexcept {
  store_ = std::move(other.store_);
  instances_ = std::move(other.instances_);
  int_graph_ = std::move(other.int_graph_);
  rebind();
  return *this;
}

// Consecutive leaves often share a branch, so the last one is recognised by address and length
// without hashing. The text is not compared, so its storage must not be refilled with other text
// of equal length between calls.
const BranchResolver::Memo& BranchResolver::lookup(std::string_view branch) {
  if (last_ != UINT32_MAX && branch.data() == last_data_ && branch.size() == last_size_) return memo_.at(last_).value;
  auto [idx, inserted] = memo_.try_emplace(branch);
  Memo& m = memo_.at(idx).value;
  last_data_ = branch.data();
  last_size_ = branch.size();
  last_ = idx;
  if (inserted) {
    m.blank = unicode::is_blank(branch);
    if (!m.blank) {
      m.norm = normalize_key(branch);
      if (!ontology_.type_by_norm_key.empty()) m.type = ontology_.type_by_norm_key.find(m.norm);
    }
  }
  return m;
}

// Null stands for a blank branch, which has no normal form.
const std::string* BranchResolver::normalized(std::string_view branch) {
  const Memo& m = lookup(branch);
  return m.blank ? nullptr : &m.norm;
}

const std::string* BranchResolver::target_type(std::string_view branch) { return lookup(branch).type; }

// False means the branch was never resolved; true with a null norm means it is blank.
bool BranchResolver::known(std::string_view branch, const std::string*& norm) const {
  const Memo* m = memo_.find(branch);
  if (!m) return false;
  norm = m->blank ? nullptr : &m->norm;
  return true;
}

// Null covers both an unresolved branch and one without a target type. Nothing is inserted, so
// several threads may call this at once.
const std::string* BranchResolver::known_target_type(std::string_view branch) const {
  const Memo* m = memo_.find(branch);
  return m ? m->type : nullptr;
}

ZenthaGraph ZenthaGraph::from_instances(std::vector<ProcessedInstance> instances, const OntologyIndex& ontology) {
  InstanceStore store = InstanceStore::from_owned(instances);
  instances.clear();
  instances.shrink_to_fit();
  return from_store(std::move(store), ontology);
}

ZenthaGraph ZenthaGraph::from_store(InstanceStore store, const OntologyIndex& ontology) {
  BranchResolver resolver(ontology);
  return from_store(std::move(store), resolver, nullptr);
}

// The sink is called once per reference, in node order and from one thread. The alongside callback
// runs at the same time as the search, so it must not change the instances.
ZenthaGraph ZenthaGraph::from_store(InstanceStore store, BranchResolver& resolver, const ReferenceSink& sink,
                                   const Alongside& alongside) {
  ZenthaGraph g;
  g.store_ = std::move(store);
  g.instances_.reserve(g.store_.records.size());
  for (std::size_t i = 0; i < g.store_.records.size(); ++i) {
    auto [idx, inserted] = g.instances_.try_emplace(g.store_.records[i].key_);
    // A repeated key keeps the index of its first record but takes the content of the last.
    g.instances_.at(idx).value = g.store_.records[i];
  }
  // The map holds the records now.
  g.store_.records = {};

  // Every branch is resolved once up front, so that the references can be
  // looked up on several threads, range by range of nodes; the ranges' finds
  // are then taken in node order, as one walk would find them.
  // Leaves share their names: resolving the store's name pairs covers them.
  const auto n = static_cast<std::uint32_t>(g.instances_.size());
  for (const LeafNames& names : g.store_.names) resolver.target_type(names.of_branch);
  auto references = [&] {
    struct Ref {
      std::uint32_t from, to;
      const LeafRecord* leaf;
    };
    constexpr std::uint32_t kNodesPerRange = 4096;
    // Rounds up, so 4097 nodes make two ranges, the second with a single node.
    const std::uint32_t ranges = (n + kNodesPerRange - 1) / kNodesPerRange;
    std::vector<std::vector<Ref>> found(ranges);
    const BranchResolver& known = resolver;
    // Each range writes only to its own slot of found, so no lock is needed.
    tbb::parallel_for(std::uint32_t{0}, ranges, [&](std::uint32_t r) {
      std::string target;
      const char* last_data = nullptr;
      std::size_t last_size = 0;
      const std::string* last_type = nullptr;
      const std::uint32_t end = std::min(n, (r + 1) * kNodesPerRange);
      for (std::uint32_t k = r * kNodesPerRange; k < end; ++k) {
        for (const LeafRecord& record : g.instances_.at(k).value.leaf_values()) {
          const LeafMetaRef leaf = record.meta();
          if (leaf.of_branch.data() != last_data || leaf.of_branch.size() != last_size || !last_data) {
            last_type = known.known_target_type(leaf.of_branch);
            last_data = leaf.of_branch.data();
            last_size = leaf.of_branch.size();
          }
          const std::string* type = last_type;
          if (!type) continue;
          for (std::string_view v : leaf.values) {
            std::string_view t = unicode::trim(v);
            if (t.empty()) continue;
            // A type Car with the value " 7 " looks for the key Car-7. The string is reused so
            // that its buffer survives from value to value.
            target.assign(*type);
            target.push_back('-');
            target.append(t);
            std::uint32_t ti = g.instances_.index_of(target);
            if (ti == InstanceMap::npos) continue;
            found[r].push_back(Ref{k, ti, &record});
          }
        }
      }
    });

    // Appends in build order: (node, neighbour), both directions per reference.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> appends;
    for (std::vector<Ref>& refs : found) {
      for (const Ref& ref : refs) {
        // Repeated references are kept, and an instance that refers to itself is entered twice in
        // its own list.
        appends.emplace_back(ref.from, ref.to);
        appends.emplace_back(ref.to, ref.from);
        if (sink) sink(ref.from, ref.to, *ref.leaf);
      }
      refs = {};
    }

    IntGraph& ig = g.int_graph_;
    ig.offsets_.assign(static_cast<std::size_t>(n) + 1, 0);
    // Counts are stored one place ahead so that the running sum turns them into start offsets.
    // Three nodes with 2, 1 and 1 neighbours give 0, 2, 3, 4, and node 1 owns the targets from 2
    // up to 3.
    for (const auto& [from, to] : appends) ++ig.offsets_[from + 1];
    for (std::size_t i = 0; i < n; ++i) ig.offsets_[i + 1] += ig.offsets_[i];
    ig.targets_.resize(appends.size());
    // One write cursor per node, so each list keeps the order of the appends while offsets_ stays
    // unchanged.
    std::vector<std::size_t> fill(ig.offsets_.begin(), ig.offsets_.end() - 1);
    for (const auto& [from, to] : appends) ig.targets_[fill[from]++] = to;
  };
  if (alongside)
    tbb::parallel_invoke(references, [&] { alongside(g.instances_); });
  else
    references();
  g.rebind();
  return g;
}

// An unknown key and an instance without neighbours both give nullopt, so callers cannot tell them
// apart here.
std::optional<std::span<const std::uint32_t>> ZenthaGraph::adjacency(std::string_view key) const {
  auto i = int_graph_.index_of(key);
  if (!i) return std::nullopt;
  auto list = int_graph_.neighbours(*i);
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace zentha
